/*
 * Collects the entries under a local folder for a folder upload, as items holding the local path,
 * the path on the device and the size. collect_local_files cuts the base off the folder to get the
 * folder's own prefix, then a Walker descends recursively, appending to the caller's vector. With
 * the base from upload_walk_base (the folder's parent), that prefix is the folder's own name.
 * Names become device text through lossy UTF-8 decoding and '\\' to '/' replacement. The first
 * file system error or link loop ends the walk with its text, and items pushed before it stay in
 * the vector.
 */
#include "commands/local_walk.hpp"

#include <cerrno>
#include <system_error>

#include "commands/progress_reader.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {

// Errors from the OS categories are described from their raw number by os_error_text; any other
// category uses its own message.
std::string fs_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return os_error_text(ec.value());
  return ec.message();
}

// Decodes UTF-8 and writes U+FFFD for every maximal invalid subsequence.
std::string lossy_utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0, n = in.size();
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    // lo and hi bound the second byte only, following UTF-8: after E0 it must be at least A0 (no
    // overlong form), after ED at most 9F (no surrogate), after F0 at least 90, after F4 at most
    // 8F (nothing above U+10FFFF). Later bytes take the plain 80..BF range.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t k = 1;
    if (len) {
      for (; k < len && i + k < n; ++k) {
        unsigned char b = s[i + k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
      }
    }
    if (len && k == len) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // A lead byte and the continuation bytes that were valid before the break are replaced as
      // one unit. E2 82 41 gives one replacement and then 'A'. A byte that cannot lead (len 0) is
      // replaced alone, and a sequence cut short by the end of the text is replaced once.
      i += (len ? k : 1);
    }
  }
  return out;
}

// Stops at one character, so a lone "/" stays the root instead of becoming empty.
std::string strip_trailing_separators(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

struct Walker {
  std::vector<FolderUploadItem>& items;
  // Real locations of the folders on the current descent; a folder met again below itself is a
  // link loop, which would otherwise make the walk descend without end.
  std::vector<fs::path> open_folders;

  Result<void> walk(const fs::path& folder, const std::string& relative_prefix) {
    std::error_code ec;
    // Resolving links makes two routes to one folder compare equal. A folder that cannot be
    // resolved ends the walk here.
    fs::path real = fs::canonical(folder, ec);
    if (ec) return err(fs_text(ec));
    for (const auto& open : open_folders) {
      if (open == real)
        return err("Folder link loop: " + lossy_utf8(folder.string()) + " leads back to " +
                   lossy_utf8(open.string()));
    }
    // Popped only on a clean finish. After an error return the walker is not used again, so the
    // leftover entry does no harm.
    open_folders.push_back(real);

    fs::directory_iterator it(folder, ec);
    if (ec) return err(fs_text(ec));
    // increment(ec) returns iteration errors as values instead of throwing. ec is checked at the
    // loop top and again after the loop, so an error on the increment that ends the loop is still
    // caught.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return err(fs_text(ec));
      const std::string name = it->path().filename().string();
      fs::path path = folder / name;
      // Prefix "photos" and name "a.jpg" give "photos/a.jpg"; an empty prefix gives just the name.
      std::string relative =
          relative_prefix.empty() ? path_text_for_device(name)
                                  : relative_prefix + "/" + path_text_for_device(name);
      fs::file_status st = fs::status(path, ec);
      // status follows links. A not_found result, such as a broken link, passes this check and
      // then fails at file_size below.
      if (ec && st.type() != fs::file_type::not_found) return err(fs_text(ec));
      if (st.type() == fs::file_type::directory) {
        auto below = walk(path, relative);
        // A failure at any depth ends the whole walk with that error.
        if (!below) return below;
        continue;
      }
      std::uintmax_t size = fs::file_size(path, ec);
      if (ec) return err(fs_text(ec));
      items.push_back(FolderUploadItem{path, relative, static_cast<std::uint64_t>(size)});
    }
    if (ec) return err(fs_text(ec));
    open_folders.pop_back();
    return {};
  }
};

} // namespace

std::string path_text_for_device(const std::string& native) {
  std::string text = lossy_utf8(native);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// The trailing '/' is removed first, so "/a/b/" gives "/a" rather than "/a/b". A root comes back
// as it was passed.
fs::path upload_walk_base(const fs::path& folder) {
  std::string s = strip_trailing_separators(folder.string());
  fs::path trimmed(s);
  if (trimmed == trimmed.root_path()) return folder; // a root has no parent
  return trimmed.parent_path();
}

Result<void> collect_local_files(const fs::path& folder, const fs::path& base,
                                 std::vector<FolderUploadItem>& items) {
  // The relative path of the folder itself: what is left of it once the base is cut off.
  std::string folder_text = strip_trailing_separators(folder.string());
  std::string base_text = strip_trailing_separators(base.string());
  std::string prefix;
  // Folder "/a/b" with base "/a" gives "b". Equal texts give no prefix, so entries sit at the top.
  // If the two cannot be related, the whole folder text is used, and "." counts as no prefix.
  if (folder_text != base_text) {
    fs::path rel = fs::path(folder_text).lexically_relative(fs::path(base_text));
    prefix = rel.empty() ? folder_text : rel.string();
    if (prefix == ".") prefix.clear();
  }
  Walker walker{items, {}};
  // The prefix gets the same device-text conversion as each entry name.
  return walker.walk(folder, path_text_for_device(prefix));
}

} // namespace qlm
