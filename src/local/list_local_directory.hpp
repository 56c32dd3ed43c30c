#pragma once
// The command that lists one local folder for the local pane.
#include <string>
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

} // namespace qlm
