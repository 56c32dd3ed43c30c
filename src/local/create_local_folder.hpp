#pragma once
// The command that makes one new folder in a local folder, for the local pane's new-folder row.
#include <string>

#include "support/result.hpp"
#include "types/arguments.hpp"

namespace qlm {

struct CreateLocalFolderArgs {
  std::string parent_path;
  std::string name;

  static Result<CreateLocalFolderArgs> read(const Arguments& a) {
    CreateLocalFolderArgs r;
    QLM_TRY_ASSIGN(r.parent_path, a.text("parentPath"));
    QLM_TRY_ASSIGN(r.name, a.text("name"));
    return r;
  }
};

// Makes `name` (one path component) inside the absolute `parent_path`; an existing name is an
// error, and nothing is made anywhere else.
Result<void> create_local_folder(const CreateLocalFolderArgs& args);

} // namespace qlm
