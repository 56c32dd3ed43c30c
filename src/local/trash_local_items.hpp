#pragma once
// The command that moves local files and folders to the desktop's trash, for the local pane's
// delete. Nothing is ever unlinked.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"
#include "types/arguments.hpp"

namespace qlm {

struct TrashLocalItemsArgs {
  std::vector<std::string> paths;

  static Result<TrashLocalItemsArgs> read(const Arguments& a) {
    TrashLocalItemsArgs r;
    QLM_TRY_ASSIGN(r.paths, a.parsed("paths", text_list));
    return r;
  }

private:
  static Result<std::vector<std::string>> text_list(const nlohmann::json& value) {
    if (!value.is_array())
      return err(json::invalid_type(json::describe(value), "a sequence"));
    std::vector<std::string> out;
    for (const auto& item : value) {
      if (!item.is_string())
        return err(json::invalid_type(json::describe(item), "a string"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

// Trashes every item it can; the others stay where they are. When any could not be trashed, the
// error names how many and the first of them, with the reason.
Result<void> trash_local_items(const TrashLocalItemsArgs& args);

} // namespace qlm
