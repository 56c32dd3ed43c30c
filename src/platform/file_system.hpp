#pragma once
// The file system as the local listing, the drive roots and the paired-device store use it.
// Every OS failure comes back as the system's own text followed by " (os error N)".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/result.hpp"

namespace qlm::platform {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// The same text for an error of the standard library's file system calls; an error of another
// category keeps its own message.
std::string os_error_text(const std::error_code& ec);

enum class PathKind { unreadable, directory, other };
// Follows links: a link to a folder is a folder here.
PathKind path_kind(const std::string& path);

struct DirEntry {
  std::string name;        // as the folder gives it (bytes; not necessarily UTF-8)
  bool is_dir = false;     // links are not followed: a link to a folder is not a folder
  std::uint64_t size = 0;  // of the entry itself
  std::int64_t modified_s; // whole seconds since 1970 (negative before it), fraction dropped
};
// The entries of a folder, "." and ".." left out; an entry whose metadata cannot be read is
// skipped. Fails with the system's text when the folder cannot be opened.
Result<std::vector<DirEntry>> list_directory(const std::string& path);

std::string home_dir();
// The login name ($USER, else the password database); empty when neither names one.
std::string user_name();
// Mount points of this process's mount table, in the table's order.
std::vector<std::string> mount_points();

// The whole file, or nullopt when its metadata cannot be read (missing, no access).
Result<std::optional<std::string>> read_whole_file(const std::string& path);

// mkdir -p; the folders are made readable by the user only.
Result<void> create_directories(const std::string& path);

// One new folder, with the usual permissions (the user's umask applies); an existing entry of
// that name is an error ("File exists (os error 17)").
Result<void> make_directory(const std::string& path);

// Replaces `path` with exactly `data`: a new file beside it, written fully and flushed, then
// renamed over the old one, so a crash or a full disk leaves either the old or the new file
// whole. The file gets mode 0600.
Result<void> replace_file_atomically(const std::string& path, std::string_view data);

// Creates `path` with `data` and mode 0600 only if it does not exist yet. Gives false when the
// file already existed (nothing written).
Result<bool> create_private_file_exclusively(const std::string& path, std::string_view data);

} // namespace qlm::platform
