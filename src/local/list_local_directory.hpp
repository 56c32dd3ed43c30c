#pragma once
// The command that lists one local folder for the local pane, and the pane's listing order.
#include <string>
#include <string_view>
#include <vector>

#include "local/local_listing.hpp"
#include "support/result.hpp"
#include "types/arguments.hpp"
#include "types/records.hpp"

namespace qlm {

struct ListLocalDirectoryArgs {
  std::string path_str;

  static Result<ListLocalDirectoryArgs> read(const Arguments& a) {
    ListLocalDirectoryArgs r;
    QLM_TRY_ASSIGN(r.path_str, a.text("pathStr"));
    return r;
  }
};

Result<LocalListing> list_local_directory(const ListLocalDirectoryArgs& args);

// Folders first, then by the UTF-8 bytes of the fully lower-cased names (final sigma included).
bool compare_local_entries(const LocalFileEntry& a, const LocalFileEntry& b);

// Full Unicode lower-casing of a UTF-8 name, the key of the listing order.
std::string lower_case_name(std::string_view name);

// Sorts stably by compare_local_entries: names equal but for case keep the folder's order.
void sort_local_listing(LocalListing& listing);

} // namespace qlm
