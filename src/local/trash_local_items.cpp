/*
 * Moves each given local path to the desktop's trash, one at a time, after the shared ".." check
 * and a demand that the path be absolute. A failure is counted and the loop goes on; the first
 * failure's path and reason go into the single error returned.
 */
#include "local/trash_local_items.hpp"

#include <cerrno>
#include <cstddef>

#include "local/path_check.hpp"
#include "platform/file_system.hpp"
#include "platform/trash.hpp"

namespace qlm {

namespace {

Result<void> trash_one(const std::string& path) {
  QLM_TRY(validate_path(path));
  // An empty or relative path gets the "Invalid argument" text.
  if (path.empty() || path.front() != '/')
    return err(platform::os_error_text(EINVAL));
  return platform::move_to_trash(path);
}

} // namespace

Result<void> trash_local_items(const TrashLocalItemsArgs& args) {
  std::size_t failed = 0;
  std::string first;
  for (const auto& path : args.paths) {
    // One item that cannot be trashed keeps nobody else's from going.
    if (auto done = trash_one(path); !done) {
      // True only for the first failure, so later ones just raise the count.
      if (failed++ == 0)
        first = path + ": " + done.error();
    }
  }
  if (failed == 0)
    return {};
  return err("Could not move " + std::to_string(failed) + " of " +
             std::to_string(args.paths.size()) + " items to the trash; the first was " + first);
}

} // namespace qlm
