#include "local/create_local_folder.hpp"

#include <cerrno>

#include "local/path_check.hpp"
#include "platform/file_system.hpp"

namespace qlm {

namespace {

// One component that names an entry of the parent itself: never a way into another folder.
bool is_one_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

} // namespace

Result<void> create_local_folder(const CreateLocalFolderArgs& args) {
  QLM_TRY(validate_path(args.parent_path));
  // A relative parent would land wherever the program happened to start.
  if (args.parent_path.empty() || args.parent_path.front() != '/' || !is_one_component(args.name))
    return err(platform::os_error_text(EINVAL));
  std::string path = args.parent_path;
  if (path.back() != '/')
    path += '/';
  return platform::make_directory(path + args.name);
}

} // namespace qlm
