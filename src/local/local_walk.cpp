#include "local/local_walk.hpp"

#include <utility>

#include "platform/file_system.hpp"
#include "support/text.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {

// A folder named with what may follow its last name: "S/", "S/." and "S/.//" all name S, and
// the upload must carry that name ("S/." once lost it: its parent came out as S itself). Trims
// down to the root or to "." alone, never past them.
std::string without_trailing_dots(std::string s) {
  while (true) {
    while (s.size() > 1 && s.back() == '/')
      s.pop_back();
    if (s.size() < 2 || !s.ends_with("/."))
      return s;
    s.pop_back();
  }
}

struct Walker {
  std::vector<FolderUploadItem>& items;
  // Real locations of the folders on the current descent; a folder met again below itself is a
  // link loop, which would otherwise make the walk descend without end.
  std::vector<std::string> open_folders;

  Result<void> walk(const fs::path& folder, const std::string& relative_prefix) {
    QLM_TRY_ASSIGN(std::string real, platform::real_path(folder.string()));
    for (const auto& open : open_folders) {
      if (open == real)
        return err("Folder link loop: " + utf8_lossy(folder.string()) + " leads back to " +
                   utf8_lossy(open));
    }
    open_folders.push_back(std::move(real));

    // A file that cannot be looked at fails the upload rather than leaving a hole in it.
    QLM_TRY_ASSIGN(const auto entries,
                   platform::list_directory(folder.string(), platform::ListingErrors::fail));
    for (const auto& entry : entries) {
      const fs::path path = folder / entry.name;
      std::string relative = relative_prefix.empty()
                                 ? path_text_for_device(entry.name)
                                 : relative_prefix + "/" + path_text_for_device(entry.name);
      // Links are followed: a link to a folder is walked, a link to a file is sent as the file.
      QLM_TRY_ASSIGN(const auto status, platform::file_status(path.string()));
      if (status.type == platform::FileType::directory) {
        QLM_TRY(walk(path, relative));
        continue;
      }
      QLM_TRY_ASSIGN(const std::uint64_t size, platform::regular_file_size(path.string()));
      items.push_back(FolderUploadItem{path, std::move(relative), size});
    }
    open_folders.pop_back();
    return {};
  }
};

} // namespace

std::string path_text_for_device(const std::string& native) {
  std::string text = utf8_lossy(native);
  // The device separates with "/" alone. Only what separates here becomes one: where a
  // backslash is an ordinary character of a name (Linux), a file a\b.txt stays one file.
  for (char& c : text)
    if (platform::is_path_separator(c))
      c = '/';
  return text;
}

Result<fs::path> uploaded_folder(const std::string& local_path) {
  std::string trimmed = without_trailing_dots(local_path);
  if (trimmed != ".")
    return fs::path(trimmed);
  // The current folder has a name of its own, only not in the text.
  QLM_TRY_ASSIGN(std::string real, platform::real_path(trimmed));
  return fs::path(std::move(real));
}

fs::path upload_walk_base(const fs::path& folder) {
  std::string s = without_trailing_dots(folder.string());
  fs::path trimmed(s);
  if (trimmed == trimmed.root_path())
    return trimmed; // a root has no parent
  return trimmed.parent_path();
}

Result<void> collect_local_files(const fs::path& folder, const fs::path& base,
                                 std::vector<FolderUploadItem>& items) {
  // The relative path of the folder itself: what is left of it once the base is cut off.
  std::string folder_text = without_trailing_dots(folder.string());
  std::string base_text = without_trailing_dots(base.string());
  std::string prefix;
  if (folder_text != base_text) {
    fs::path rel = fs::path(folder_text).lexically_relative(fs::path(base_text));
    prefix = rel.empty() ? folder_text : rel.string();
    if (prefix == ".")
      prefix.clear();
  }
  Walker walker{items, {}};
  return walker.walk(folder_text, path_text_for_device(prefix));
}

} // namespace qlm
