// Reading a device's folder listing into records, without a document tree of it: the quick
// reader first, the full reader when the quick one is unsure.
#include "device/remote_listing.hpp"

#include <optional>
#include <utility>

#include "device/listing_full_reader.hpp"
#include "device/listing_quick_reader.hpp"
#include "device/listing_records.hpp"
#include "support/result.hpp"

namespace qlm {

Result<std::optional<std::string>> read_remote_listing(std::string_view body_text,
                                                       ListingSink& sink, ListingScan scan) {
  if (scan == ListingScan::quick) {
    listing::ListingRecords records(sink);
    if (listing::read_quickly(body_text, records) == listing::QuickOutcome::read)
      return std::move(records).outcome();
    sink.restart(); // the full reader reads it all again
  }
  listing::ListingRecords records(sink);
  QLM_TRY(listing::read_fully(body_text, records));
  return std::move(records).outcome();
}

Result<std::vector<RemoteFileEntry>> parse_remote_listing(std::string_view body_text,
                                                          ListingScan scan) {
  struct Collect final : ListingSink {
    std::vector<RemoteFileEntry> entries;
    std::optional<std::string> item(const ListedItem& i) override {
      entries.push_back({std::string(i.path), std::string(i.name), i.size, i.is_dir});
      return std::nullopt;
    }
    void restart() override { entries.clear(); }
  } collect;
  QLM_TRY_ASSIGN(auto item_error, read_remote_listing(body_text, collect, scan));
  if (item_error)
    return err(std::move(*item_error));
  return std::move(collect.entries);
}

} // namespace qlm
