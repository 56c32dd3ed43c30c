#pragma once
// A device's folder listing (an "/api/browse" answer body) read into records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "types/records.hpp"

namespace qlm {

// How a listing is read. `quick` reads the usual shape of a listing in one fast pass and hands
// anything it is not sure of (any syntax error among them) to `full`, the complete JSON reader,
// which then has the last word. The outcome is the same for every text; tests compare the two.
enum class ListingScan { quick, full };

// One sound item of a listing (a string "name" and "path"); its texts live only for the call
// that hands it over.
struct ListedItem {
  std::string_view path, name;
  std::uint64_t size = 0;
  bool is_dir = false;
};

// Where a listing's items go, one by one in the device's order, as they are read.
class ListingSink {
public:
  virtual ~ListingSink() = default;
  // An error text ends the listing's items at this one, as a bad item does.
  virtual std::optional<std::string> item(const ListedItem& item) = 0;
  // Every item handed over so far no longer counts: a later "items" replaced them, or the text
  // is being read again from its start.
  virtual void restart() = 0;
};

// Reads a listing into `sink` without a document tree of it. The error is the JSON reader's
// text or "Invalid response format", judged over the whole text; the value is the error of the
// first bad item ("Missing name", "Missing path" or the sink's own), if any, the sound items
// before it having gone to the sink.
Result<std::optional<std::string>> read_remote_listing(std::string_view body_text,
                                                       ListingSink& sink,
                                                       ListingScan scan = ListingScan::quick);

// The entries of one listing, in the device's order; a bad item fails the whole listing.
Result<std::vector<RemoteFileEntry>> parse_remote_listing(std::string_view body_text,
                                                          ListingScan scan = ListingScan::quick);

} // namespace qlm
