#include "local/local_walk.hpp"

#include <cerrno>
#include <system_error>

#include "platform/file_system.hpp"
#include "support/text.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {

std::string strip_trailing_separators(std::string s) {
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

struct Walker {
  std::vector<FolderUploadItem>& items;
  // Real locations of the folders on the current descent; a folder met again below itself is a
  // link loop, which would otherwise make the walk descend without end.
  std::vector<fs::path> open_folders;

  Result<void> walk(const fs::path& folder, const std::string& relative_prefix) {
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (ec)
      return err(platform::os_error_text(ec));
    for (const auto& open : open_folders) {
      if (open == real)
        return err("Folder link loop: " + platform::utf8_lossy(folder.string()) +
                   " leads back to " + platform::utf8_lossy(open.string()));
    }
    open_folders.push_back(real);

    fs::directory_iterator it(folder, ec);
    if (ec)
      return err(platform::os_error_text(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec)
        return err(platform::os_error_text(ec));
      const std::string name = it->path().filename().string();
      fs::path path = folder / name;
      std::string relative = relative_prefix.empty()
                                 ? path_text_for_device(name)
                                 : relative_prefix + "/" + path_text_for_device(name);
      fs::file_status st = fs::status(path, ec);
      if (ec && st.type() != fs::file_type::not_found)
        return err(platform::os_error_text(ec));
      if (st.type() == fs::file_type::directory) {
        auto below = walk(path, relative);
        if (!below)
          return below;
        continue;
      }
      std::uintmax_t size = fs::file_size(path, ec);
      if (ec)
        return err(platform::os_error_text(ec));
      items.push_back(FolderUploadItem{path, relative, static_cast<std::uint64_t>(size)});
    }
    if (ec)
      return err(platform::os_error_text(ec));
    open_folders.pop_back();
    return {};
  }
};

} // namespace

std::string path_text_for_device(const std::string& native) {
  std::string text = platform::utf8_lossy(native);
  for (char& c : text)
    if (c == '\\')
      c = '/';
  return text;
}

fs::path upload_walk_base(const fs::path& folder) {
  std::string s = strip_trailing_separators(folder.string());
  fs::path trimmed(s);
  if (trimmed == trimmed.root_path())
    return folder; // a root has no parent
  return trimmed.parent_path();
}

Result<void> collect_local_files(const fs::path& folder, const fs::path& base,
                                 std::vector<FolderUploadItem>& items) {
  // The relative path of the folder itself: what is left of it once the base is cut off.
  std::string folder_text = strip_trailing_separators(folder.string());
  std::string base_text = strip_trailing_separators(base.string());
  std::string prefix;
  if (folder_text != base_text) {
    fs::path rel = fs::path(folder_text).lexically_relative(fs::path(base_text));
    prefix = rel.empty() ? folder_text : rel.string();
    if (prefix == ".")
      prefix.clear();
  }
  Walker walker{items, {}};
  return walker.walk(folder, path_text_for_device(prefix));
}

} // namespace qlm
