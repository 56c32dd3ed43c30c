#pragma once
// The local side of a folder upload: every file below a folder, in the order the file system
// lists them, depth first.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace qlm {

struct FolderUploadItem {
  std::filesystem::path local_path;
  std::string relative_path; // "/"-separated, begins with the uploaded folder's own name
  std::uint64_t size = 0;
};

// Appends every file below `folder` to `items`. `base` is the folder whose path is cut off the
// front of each relative path (the uploaded folder's parent, or the folder itself for a root).
// A link that leads back to a folder being walked is refused before anything is sent; on error
// `items` may hold what was found so far.
Result<void> collect_local_files(const std::filesystem::path& folder,
                                 const std::filesystem::path& base,
                                 std::vector<FolderUploadItem>& items);

// The folder that an upload of `local_path` names: the path without the "/" and "." components
// after its last name ("S/", "S/." and "S/./" name S). A root stays itself; "." alone names the
// current folder, given as its real path so that the upload carries its name.
Result<std::filesystem::path> uploaded_folder(const std::string& local_path);

// The walk's base for an uploaded folder: its parent, or the folder itself when it has none.
std::filesystem::path upload_walk_base(const std::filesystem::path& folder);

// Text of a path for the device: invalid UTF-8 becomes U+FFFD, each separator of this system
// becomes "/" (on Linux "/" alone separates: a backslash stays part of its name).
std::string path_text_for_device(const std::string& native);

} // namespace qlm
