#pragma once
// A device's folder listing (an "/api/browse" answer body) read into records.
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "types/records.hpp"

namespace qlm {

// How a listing is read. `quick` reads the usual shape of a listing in one fast pass and hands
// anything it is not sure of (any syntax error among them) to `full`, the complete JSON reader,
// which then has the last word. The outcome is the same for every text; tests compare the two.
enum class ListingScan { quick, full };

// The entries of one listing, in the device's order. Never builds a document tree of it: the
// memory taken is that of the records.
Result<std::vector<RemoteFileEntry>> parse_remote_listing(std::string_view body_text,
                                                          ListingScan scan = ListingScan::quick);

} // namespace qlm
