#include "device/remote_walk.hpp"

#include <algorithm>
#include <utility>

namespace qlm {

namespace {

std::string trim_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/')
    p.remove_suffix(1);
  return std::string(p);
}

// `candidate` names `folder` itself or a folder above it, path-wise.
bool is_self_or_ancestor(const std::string& candidate, const std::string& folder) {
  if (candidate == folder)
    return true;
  if (candidate == "/")
    return !folder.empty() && folder.front() == '/';
  return folder.size() > candidate.size() && folder.compare(0, candidate.size(), candidate) == 0 &&
         folder[candidate.size()] == '/';
}

// The walk descends by recursion, one frame per folder level. A device that lists ever deeper
// folders (no cycle, just no end) would otherwise run the worker thread out of stack and take the
// whole program down. No real tree comes near this: Android and Linux both cap a path at 4096
// bytes, so even one-letter folders end before 2048 levels, and a local copy needs fewer still.
constexpr std::size_t kMaxFolderDepth = 512;

struct RemoteWalker {
  const std::string root; // the walk's first folder, without a trailing "/"
  HttpClient& client;
  const std::string& address;
  const std::string& token;
  std::vector<RemoteFileEntry>& entries;
  std::vector<std::string> open_folders; // the folders on the current descent, normalised

  // One folder's entries. The answer's body (held within the client's size limit) is gone
  // once they are read, before the walk goes deeper.
  Result<std::vector<RemoteFileEntry>> list_folder(const HttpRequest& request,
                                                   const std::string& folder) {
    QLM_TRY_ASSIGN(auto answer, client.send(request));
    if (!answer.head.success())
      return err("Failed to browse remote folder " + folder + ": status " +
                 status_display(answer.head.status));
    return parse_remote_listing(answer.take_text());
  }

  Result<void> walk(const std::string& folder) {
    if (open_folders.size() >= kMaxFolderDepth)
      return err("Remote folder " + folder + " is nested more than " +
                 std::to_string(kMaxFolderDepth) + " folders deep");
    HttpRequest request;
    request.method = HttpMethod::get;
    request.url = "https://" + address + "/api/browse";
    request.query = {{"path", folder}};
    request.bearer(token);
    QLM_TRY_ASSIGN(auto listed, list_folder(request, folder));

    const std::string here = trim_trailing_slashes(folder);
    open_folders.push_back(here);
    if (entries.empty() &&
        std::none_of(listed.begin(), listed.end(), [](const auto& e) { return e.is_dir; })) {
      // A folder with no folders in it, listed first: its list is the whole walk's, as it is.
      entries.swap(listed);
      open_folders.pop_back();
      return {};
    }
    const std::size_t needed = entries.size() + listed.size();
    if (entries.capacity() < needed)
      entries.reserve(std::max(needed, 2 * entries.capacity()));
    for (auto& entry : listed) {
      // Moved, not copied: a large folder's records are held once.
      entries.push_back(std::move(entry));
      if (!entries.back().is_dir)
        continue;
      // The walk below appends to `entries`; the path is taken out of it first.
      const std::string path = entries.back().path;
      const std::string below = trim_trailing_slashes(path);
      bool cycle = is_self_or_ancestor(below, here);
      for (const auto& open : open_folders)
        cycle = cycle || below == open;
      if (cycle)
        return err("Remote folder " + folder + " lists " + path +
                   ", which is the folder itself or one of its parent folders");
      // A folder the download will skip is not listed either: "x/." would name the same
      // folder again at every level, down to the depth limit.
      if (!lands_inside(entries.back(), remote_relative_path(root, entries.back())))
        continue;
      auto inner = walk(path);
      if (!inner)
        return inner;
    }
    open_folders.pop_back();
    return {};
  }
};

} // namespace

Result<void> collect_remote_files(HttpClient& client, const std::string& address,
                                  const std::string& token, const std::string& folder,
                                  std::vector<RemoteFileEntry>& entries) {
  RemoteWalker walker{
      std::string(without_trailing_slashes(folder)), client, address, token, entries, {}};
  return walker.walk(folder);
}

std::string remote_relative_path(std::string_view remote_path, const RemoteFileEntry& entry) {
  std::string_view path = entry.path;
  if (path.substr(0, remote_path.size()) != remote_path)
    return entry.name;
  path.remove_prefix(remote_path.size());
  while (!path.empty() && path.front() == '/')
    path.remove_prefix(1);
  return std::string(path);
}

std::string_view without_trailing_slashes(std::string_view remote_path) {
  while (!remote_path.empty() && remote_path.back() == '/')
    remote_path.remove_suffix(1);
  return remote_path;
}

namespace {

// Whether one of the components of `path`, split at any of `separators`, is `name`.
bool has_component(std::string_view path, std::string_view separators, std::string_view name) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos)
      end = path.size();
    if (path.substr(start, end - start) == name)
      return true;
    start = end + 1;
  }
  return false;
}

} // namespace

bool stays_inside(std::string_view relative) {
  if (relative.empty())
    return true;
  if (relative.front() == '/' || relative.front() == '\\')
    return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (relative.size() >= 2 && letter(relative[0]) && relative[1] == ':')
    return false;
  return !has_component(relative, "/\\", "..");
}

bool has_control_character(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      return true;
  }
  return false;
}

bool lands_inside(const RemoteFileEntry& entry, std::string_view relative) {
  if (relative.empty() || !stays_inside(relative) || has_control_character(relative))
    return false;
  if (!entry.is_dir && relative.back() == '/')
    return false;
  return !has_component(relative, "/", ".");
}

std::string remote_folder_name(std::string_view remote_path) {
  auto slash = remote_path.rfind('/');
  if (slash == std::string_view::npos)
    return std::string(remote_path);
  return std::string(remote_path.substr(slash + 1));
}

} // namespace qlm
