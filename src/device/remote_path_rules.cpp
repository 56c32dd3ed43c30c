/*
 * Judges text and paths that a device sends before a download writes them. control_at is the
 * single test for control characters: shown_name escapes them for error text and
 * has_control_character reports them. stays_inside, lands_inside and has_component judge relative
 * paths, and download_folder_name and remote_relative_path derive the names those checks are
 * applied to.
 */
#include "device/remote_path_rules.hpp"
#include "support/text.hpp"

#include <optional>
#include <utility>

namespace qlm {

namespace {

// Whether one of the components of `path`, split at any of `separators`, is `name`.
bool has_component(std::string_view path, std::string_view separators, std::string_view name) {
  std::size_t start = 0;
  // Running while start <= size yields a final empty component after a trailing separator: "a/"
  // gives "a" then "", and an empty path is one empty component.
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

// The code point of a control character at `at` (C0, DEL, or C1 in its UTF-8 form of two
// bytes), with the bytes it takes; nothing for any other character.
std::optional<std::pair<unsigned, std::size_t>> control_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7f)
    return std::pair{unsigned{byte}, std::size_t{1}};
  if (byte == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    // After 0xC2, the second byte equals the code point, so C2 85 is U+0085 and reports 0x85 over
    // two bytes.
    if (next >= 0x80 && next <= 0x9F)
      return std::pair{unsigned{next}, std::size_t{2}};
  }
  return std::nullopt;
}

} // namespace

std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    if (const auto control = control_at(name, i)) {
      out += "\\x";
      append_hex_lower(out, static_cast<unsigned char>(control->first));
      i += control->second;
    } else {
      out.push_back(name[i++]);
    }
  }
  return out;
}

bool has_control_character(std::string_view text) {
  // Each byte is tried as a start, so a C1 control is found at its 0xC2 byte.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (control_at(text, i))
      return true;
  return false;
}

bool stays_inside(std::string_view relative) {
  if (relative.empty())
    return true;
  if (relative.front() == '/' || relative.front() == '\\')
    return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (relative.size() >= 2 && letter(relative[0]) && relative[1] == ':')
    return false;
  // Only a whole ".." component counts: "a..b" passes, while "a/../b" and "a\..\b" fail.
  return !has_component(relative, "/\\", "..");
}

std::string remote_folder_name(std::string_view remote_path) {
  auto slash = remote_path.rfind('/');
  if (slash == std::string_view::npos)
    return std::string(remote_path);
  return std::string(remote_path.substr(slash + 1));
}

Result<std::string> download_folder_name(std::string_view remote_path,
                                         std::string_view local_parent) {
  const std::string name =
      remote_folder_name(without_trailing_slashes(remote_path, RootSlash::dropped));
  const std::string refusal = "Refusing to download " + shown_name(remote_path);
  if (name.empty() || name == ".")
    return err(refusal + ": the remote path has no folder name");
  // The name holds no "/" but may still be "..", hold a backslash or start like "C:".
  if (!stays_inside(name))
    return err(refusal + ": its folder name would lead outside " + std::string(local_parent));
  if (has_control_character(name))
    return err(refusal + ": its folder name holds a control character");
  return name;
}

std::string_view remote_relative_path(std::string_view remote_path, std::string_view path,
                                      std::string_view name) {
  if (path.substr(0, remote_path.size()) != remote_path)
    return name;
  path.remove_prefix(remote_path.size());
  // All leading slashes go, so remote_path "/s" and path "/s//a" give "a", and a path equal to
  // remote_path gives "". The returned view points into `path` or `name`.
  while (!path.empty() && path.front() == '/')
    path.remove_prefix(1);
  return path;
}

std::string remote_relative_path(std::string_view remote_path, const RemoteFileEntry& entry) {
  return std::string(remote_relative_path(remote_path, entry.path, entry.name));
}

bool lands_inside(bool is_dir, std::string_view relative) {
  if (relative.empty() || !stays_inside(relative) || has_control_character(relative))
    return false;
  if (!is_dir && relative.back() == '/')
    return false;
  // Here "." splits only at "/": "a/./b" and "./a" are refused.
  return !has_component(relative, "/", ".");
}

bool lands_inside(const RemoteFileEntry& entry, std::string_view relative) {
  return lands_inside(entry.is_dir, relative);
}

} // namespace qlm
