#pragma once
// The full reader of a listing: every text, syntax errors and their texts included.
#include <string_view>

#include "device/listing_records.hpp"
#include "support/result.hpp"

namespace qlm::listing {

// Reads the whole text into `records`; the error is the JSON reader's text for a syntax error.
Result<void> read_fully(std::string_view body_text, ListingRecords& records);

} // namespace qlm::listing
