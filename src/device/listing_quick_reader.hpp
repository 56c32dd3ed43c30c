#pragma once
// The quick reader of a listing.
#include <string_view>

#include "device/listing_records.hpp"

namespace qlm::listing {

// The quick reader: one pass over the text with no copy of what needs none, several times the
// full reader's speed on a large listing. It hands the same values to the records in the same
// order as the full reader would, and gives up (`unsure`) at anything that is not plainly valid
// JSON, at the first such byte: the full reader then reads the whole text again and has the
// last word, errors and their texts included.
enum class QuickOutcome { read, unsure };

QuickOutcome read_quickly(std::string_view body_text, ListingRecords& records);

} // namespace qlm::listing
