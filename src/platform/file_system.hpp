#pragma once
// The file system as the local listing, the drive roots and the paired-device store use it.
// Every OS failure comes back as the system's own text followed by " (os error N)". A path that
// holds a NUL is refused by every call with "Invalid argument (os error 22)" before the system
// sees it: cut at the NUL, it would name another entry.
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
// Follows links: a link to a folder is a folder here. Fails only for a path holding a NUL.
Result<PathKind> path_kind(const std::string& path);

struct DirEntry {
  std::string name; // as the folder gives it (bytes; not necessarily UTF-8)
  // A link whose target is a folder is a folder here, with that folder's metadata; every other
  // link (to a file, to nowhere, in a loop) is listed as itself.
  bool is_dir = false;
  std::uint64_t size = 0;  // of the entry itself; 0 for a folder
  std::int64_t modified_s; // whole seconds since 1970 (negative before it), fraction dropped
};
// What a listing does when an entry's metadata cannot be read, or the folder breaks off while
// it is being read.
enum class ListingErrors {
  // The local pane: such an entry is left out, and what was read before a break stands.
  skip,
  // A walk that must not miss a file: the listing fails with the system's text.
  fail,
};
// The entries of a folder in the order the folder gives them, "." and ".." left out. Fails with
// the system's text when the folder cannot be opened.
Result<std::vector<DirEntry>> list_directory(const std::string& path,
                                             ListingErrors errors = ListingErrors::skip);

enum class FileType { directory, regular, other };
struct FileStatus {
  FileType type = FileType::other;
  std::uint64_t size = 0; // of a regular file; 0 for the others
};
// Follows links. Fails with the system's text when the metadata cannot be read (a link that
// leads nowhere: "No such file or directory (os error 2)").
Result<FileStatus> file_status(const std::string& path);
// The length of a regular file, following links. A folder fails with "Is a directory (os error
// 21)" and any other kind of file with "Operation not supported (os error 95)", as the standard
// library's file_size does.
Result<std::uint64_t> regular_file_size(const std::string& path);
// The absolute path with every link, "." and ".." resolved. An empty path fails with "Invalid
// argument (os error 22)", as the standard library's canonical does.
Result<std::string> real_path(const std::string& path);

// Whether `c` separates folders in a path of this system: "/" alone here, so a backslash is an
// ordinary character of a name.
bool is_path_separator(char c);

std::string home_dir();
// The login name ($USER, else the password database); empty when neither names one.
std::string user_name();
// One mount of this process's mount table (/proc/self/mountinfo).
struct MountPoint {
  std::string path;    // where it is mounted
  std::string device;  // "major:minor" of the file system: the same for every mount of it
  std::string root;    // the folder of that file system seen at `path`: "/" but for a bind mount
  std::string fs_type; // "ext4", "vfat", "tmpfs", "fuse.sshfs", ...
  std::string source;  // "/dev/sdb1", "server:/export", "tmpfs", ...
};
// The mounts of this process's mount table, in the table's order; empty when it cannot be read.
std::vector<MountPoint> mount_points();

// Far above any file the program reads whole (its stored lists and keys, the mount table).
inline constexpr std::size_t kWholeFileLimit = std::size_t(16) << 20;
// The whole file, or nullopt when its metadata cannot be read (missing, no access). Only a
// regular file is read, and only up to `limit` bytes: anything else fails with a text that
// names the file.
Result<std::optional<std::string>> read_whole_file(const std::string& path,
                                                   std::size_t limit = kWholeFileLimit);

// Who may enter a folder or read a file that a call creates; what exists already keeps its own
// permissions.
enum class NewEntryAccess {
  // What any program's new entries get: everything for all, less the user's umask.
  usual,
  // The user alone (0700 folders, 0600 files): the application's data, keys, tokens.
  owner_only,
};

// mkdir -p. The two forms have the texts their callers have always answered with: `usual`
// those of the standard library's create_directories (an empty path: "Invalid argument (os
// error 22)"); `owner_only` an empty path as "No such file or directory (os error 2)", and a
// path that ends at anything but a folder as "Not a directory (os error 20)".
Result<void> create_directories(const std::string& path, NewEntryAccess access);

// One new folder, with the usual permissions (the user's umask applies); an existing entry of
// that name is an error ("File exists (os error 17)").
Result<void> make_directory(const std::string& path);

// Replaces `path` with exactly `data`: a new file beside it, written fully and flushed, then
// renamed over the old one, so a crash or a full disk leaves either the old or the new file
// whole. The file gets mode 0600.
Result<void> replace_file_atomically(const std::string& path, std::string_view data);

// Removes what replace_file_atomically(path) leaves behind when its process dies between writing
// and renaming: regular files of this user named `path` + "." + six letters or digits. Links,
// folders, other users' files and other names stay. Gives how many were removed.
std::size_t remove_leftover_temporaries(const std::string& path);

// Clears the group and other permission bits of an existing file or folder (links followed), so
// that its owner alone may use it: 0644 becomes 0600, 0755 becomes 0700. One that belongs to
// another user is refused with "it belongs to another user", whatever its mode; any other
// failure is the system's text.
Result<void> restrict_to_owner(const std::string& path);

// Creates `path` with `data` and mode 0600 only if it does not exist yet. Gives false when the
// file already existed (nothing written).
Result<bool> create_private_file_exclusively(const std::string& path, std::string_view data);

} // namespace qlm::platform
