#include "device/remote_walk.hpp"

#include <nlohmann/json.hpp>

namespace qlm {

namespace {

using nlohmann::json;

std::string json_error_text(const json::exception& e) {
  // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what and where.
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("] ");
    if (close != std::string::npos)
      text.erase(0, close + 2);
  }
  return text;
}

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
  HttpClient& client;
  const std::string& address;
  const std::string& token;
  std::vector<RemoteFileEntry>& entries;
  std::vector<std::string> open_folders; // the folders on the current descent, normalised

  Result<void> walk(const std::string& folder) {
    if (open_folders.size() >= kMaxFolderDepth)
      return err("Remote folder " + folder + " is nested more than " +
                 std::to_string(kMaxFolderDepth) + " folders deep");
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = "https://" + address + "/api/browse";
    request.query = {{"path", folder}};
    request.bearer(token);
    auto answer = client.send(request);
    if (!answer)
      return err(answer.error());
    if (!answer->head.success())
      return err("Failed to browse remote folder " + folder + ": status " +
                 status_display(answer->head.status));
    auto listed = parse_remote_listing(answer->text());
    if (!listed)
      return err(listed.error());

    const std::string here = trim_trailing_slashes(folder);
    open_folders.push_back(here);
    for (auto& entry : *listed) {
      entries.push_back(entry);
      if (!entry.is_dir)
        continue;
      const std::string below = trim_trailing_slashes(entry.path);
      bool cycle = is_self_or_ancestor(below, here);
      for (const auto& open : open_folders)
        cycle = cycle || below == open;
      if (cycle)
        return err("Remote folder " + folder + " lists " + entry.path +
                   ", which is the folder itself or one of its parent folders");
      auto inner = walk(entry.path);
      if (!inner)
        return inner;
    }
    open_folders.pop_back();
    return {};
  }
};

} // namespace

Result<std::vector<RemoteFileEntry>> parse_remote_listing(std::string_view body_text) {
  json doc;
  try {
    doc = json::parse(body_text.begin(), body_text.end());
  } catch (const json::exception& e) {
    return err(json_error_text(e));
  }
  if (!doc.is_object())
    return err("Invalid response format");
  auto items = doc.find("items");
  if (items == doc.end() || !items->is_array())
    return err("Invalid response format");

  std::vector<RemoteFileEntry> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    if (!item.is_object())
      return err("Missing name");
    auto name = item.find("name");
    if (name == item.end() || !name->is_string())
      return err("Missing name");
    auto path = item.find("path");
    if (path == item.end() || !path->is_string())
      return err("Missing path");
    RemoteFileEntry entry;
    entry.path = path->get<std::string>();
    entry.name = name->get<std::string>();
    auto dir = item.find("isDirectory");
    entry.is_dir = dir != item.end() && dir->is_boolean() && dir->get<bool>();
    auto size = item.find("size");
    // Only a whole non-negative number counts; nlohmann keeps those as unsigned, and reads a
    // fraction, an exponent or a value beyond 64 bits as a float.
    if (size != item.end() && size->is_number_unsigned())
      entry.size = size->get<std::uint64_t>();
    out.push_back(std::move(entry));
  }
  return out;
}

Result<void> collect_remote_files(HttpClient& client, const std::string& address,
                                  const std::string& token, const std::string& folder,
                                  std::vector<RemoteFileEntry>& entries) {
  RemoteWalker walker{client, address, token, entries, {}};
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

bool stays_inside(std::string_view relative) {
  if (relative.empty())
    return true;
  if (relative.front() == '/' || relative.front() == '\\')
    return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (relative.size() >= 2 && letter(relative[0]) && relative[1] == ':')
    return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = relative.size();
    if (relative.substr(start, end - start) == "..")
      return false;
    start = end + 1;
  }
  return true;
}

std::string remote_folder_name(std::string_view remote_path) {
  auto slash = remote_path.rfind('/');
  if (slash == std::string_view::npos)
    return std::string(remote_path);
  return std::string(remote_path.substr(slash + 1));
}

} // namespace qlm
