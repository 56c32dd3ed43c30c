#include "platform/file_system.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "platform/file.hpp"
#include "platform/linux/posix_io.hpp"

namespace qlm::platform {

namespace {
// glibc has the GNU strerror_r (returns the text) under _GNU_SOURCE, others the XSI one.
[[maybe_unused]] const char* pick_text(const char* gnu_result, const char*) {
  return gnu_result;
}
[[maybe_unused]] const char* pick_text(int xsi_result, const char* buffer) {
  return xsi_result == 0 ? buffer : "Unknown error";
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}
} // namespace

std::string os_error_text(int error_number) {
  char buffer[256] = {0};
  const char* text = pick_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return os_error_text(ec.value());
  return ec.message();
}

Result<PathKind> path_kind(const std::string& path) {
  QLM_TRY(check_system_path(path));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return PathKind::unreadable;
  return S_ISDIR(st.st_mode) ? PathKind::directory : PathKind::other;
}

Result<std::vector<DirEntry>> list_directory(const std::string& path, ListingErrors errors) {
  QLM_TRY(check_system_path(path));
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
  if (!dir)
    return last_os_error();
  std::vector<DirEntry> entries;
  const int dfd = ::dirfd(dir.get());
  while (true) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0 && errors == ListingErrors::fail)
        return last_os_error();
      break; // the end of the folder (or, when skipping, a read error: what was read stands)
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st;
    if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errors == ListingErrors::fail)
        return last_os_error();
      continue;
    }
    // A link that leads to a folder opens as one (/bin, /lib, a linked folder in the home), so
    // it is offered as one; a link that leads nowhere keeps its own metadata.
    struct stat target;
    if (S_ISLNK(st.st_mode) && ::fstatat(dfd, d->d_name, &target, 0) == 0 &&
        S_ISDIR(target.st_mode))
      st = target;
    DirEntry e;
    e.name = std::string(name);
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.modified_s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<FileStatus> file_status(const std::string& path) {
  QLM_TRY(check_system_path(path));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return last_os_error();
  FileStatus status;
  if (S_ISDIR(st.st_mode)) {
    status.type = FileType::directory;
  } else if (S_ISREG(st.st_mode)) {
    status.type = FileType::regular;
    status.size = static_cast<std::uint64_t>(st.st_size);
  }
  return status;
}

Result<std::uint64_t> regular_file_size(const std::string& path) {
  QLM_TRY_ASSIGN(const FileStatus status, file_status(path));
  switch (status.type) {
  case FileType::regular:
    return status.size;
  case FileType::directory:
    return err(os_error_text(EISDIR));
  case FileType::other:
    break;
  }
  return err(os_error_text(EOPNOTSUPP));
}

Result<std::string> real_path(const std::string& path) {
  if (path.empty())
    return err(os_error_text(EINVAL));
  QLM_TRY(check_system_path(path));
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved)
    return last_os_error();
  return std::string(resolved.get());
}

bool is_path_separator(char c) {
  return c == '/';
}

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home)
    return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return pw->pw_dir;
  return {};
}

std::string user_name() {
  if (const char* user = std::getenv("USER"); user && *user)
    return user;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
    return pw->pw_name;
  return {};
}

namespace {
// The kernel writes a space, tab, newline or backslash of a mountinfo field as "\ooo" (octal).
std::string mountinfo_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// "36 35 98:0 /root /mnt/point rw,noatime master:1 - ext3 /dev/root rw": ID, parent ID,
// device, root, mount point, options, optional fields up to "-", then type, source, options.
std::optional<MountPoint> parse_mountinfo_line(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    const auto space = line.find(' ', start);
    const auto end = space == std::string_view::npos ? line.size() : space;
    if (end > start)
      fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  std::size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-")
    ++dash;
  if (fields.size() < 6 || dash + 2 >= fields.size())
    return std::nullopt;
  return MountPoint{mountinfo_field(fields[4]), std::string(fields[2]), mountinfo_field(fields[3]),
                    mountinfo_field(fields[dash + 1]), mountinfo_field(fields[dash + 2])};
}
} // namespace

std::vector<MountPoint> mount_points() {
  std::vector<MountPoint> out;
  auto text = read_whole_file("/proc/self/mountinfo");
  if (!text || !text->has_value())
    return out;
  std::string_view rest = **text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    if (auto mount = parse_mountinfo_line(rest.substr(0, newline)))
      out.push_back(std::move(*mount));
    if (newline == std::string_view::npos)
      break;
    rest.remove_prefix(newline + 1);
  }
  return out;
}

Result<std::optional<std::string>> read_whole_file(const std::string& path, std::size_t limit) {
  QLM_TRY(check_system_path(path));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::optional<std::string>{};
  const std::string name = std::filesystem::path(path).filename().string();
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return err(name + " is not a regular file");
  // Opened without waiting and checked again: what the name leads to may change meanwhile.
  QLM_TRY_ASSIGN(File file, File::open(path, OpenMode::read_regular));
  const auto too_large = [&] {
    return err(name + " is larger than " + std::to_string(limit >> 20) + " MiB");
  };
  // The size stat gave (0 for the kernel's own files, whose end cannot be sought) turns a file far
  // too large away before any byte is read; the read itself keeps to the limit whatever it finds.
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return too_large();
  std::string text;
  char buffer[65536];
  while (true) {
    QLM_TRY_ASSIGN(const std::size_t n, file.read(buffer));
    if (n == 0)
      break;
    if (text.size() + n > limit)
      return too_large();
    text.append(buffer, n);
  }
  return std::optional<std::string>(std::move(text));
}

Result<void> create_directories(const std::string& path, NewEntryAccess access) {
  QLM_TRY(check_system_path(path));
  if (access == NewEntryAccess::usual) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
      return err(os_error_text(ec));
    return {};
  }
  if (path.empty())
    return err(os_error_text(ENOENT));
  std::size_t pos = 0;
  while (true) {
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return last_os_error();
    if (pos == std::string::npos)
      break;
  }
  if (const auto kind = path_kind(path); !kind || *kind != PathKind::directory)
    return err(os_error_text(ENOTDIR));
  return {};
}

Result<void> make_directory(const std::string& path) {
  QLM_TRY(check_system_path(path));
  if (retry_interrupted([&] { return ::mkdir(path.c_str(), 0777); }) != 0)
    return last_os_error();
  return {};
}

namespace {
// Writes `data` whole to a new file of mode 0600 beside `path`, flushed to disk, and names it.
// mkstemp makes the file with O_EXCL, so nobody else can have it open; on failure it is gone.
Result<std::string> write_private_temp_beside(const std::string& path, std::string_view data) {
  std::string temp = path + ".XXXXXX";
  File file = FileDescriptorAccess::adopt(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file.is_open())
    return last_os_error();
  const auto written = [&]() -> Result<void> {
    if (::fchmod(FileDescriptorAccess::of(file), 0600) != 0)
      return last_os_error();
    QLM_TRY(file.write(data));
    QLM_TRY(file.sync());
    return file.close();
  }();
  if (!written) {
    (void)remove_file(temp);
    return err(written.error());
  }
  return temp;
}

// Makes a rename in `folder` durable; a failure here no longer risks the content.
void sync_folder(const std::string& folder) {
  const int fd =
      retry_interrupted([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0)
    return;
  (void)FileDescriptorAccess::adopt(fd).sync();
}
} // namespace

Result<void> replace_file_atomically(const std::string& path, std::string_view data) {
  QLM_TRY(check_system_path(path));
  QLM_TRY_ASSIGN(const std::string temp, write_private_temp_beside(path, data));
  if (auto renamed = rename_file(temp, path); !renamed) {
    (void)remove_file(temp);
    return renamed;
  }
  sync_folder(parent_of(path));
  return {};
}

std::size_t remove_leftover_temporaries(const std::string& path) {
  if (!check_system_path(path))
    return 0;
  // The names write_private_temp_beside gives: mkstemp fills its six X with letters and digits.
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  constexpr std::size_t kRandomChars = 6;
  const auto is_ours = [&](std::string_view name) {
    if (name.size() != base.size() + 1 + kRandomChars || name.substr(0, base.size()) != base ||
        name[base.size()] != '.')
      return false;
    for (const char c : name.substr(base.size() + 1))
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
        return false;
    return true;
  };
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(parent_of(path).c_str()));
  if (!dir)
    return 0;
  const int dfd = ::dirfd(dir.get());
  std::vector<std::string> stale;
  while (const dirent* d = ::readdir(dir.get())) {
    struct stat st;
    if (is_ours(d->d_name) && ::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      stale.emplace_back(d->d_name);
  }
  std::size_t removed = 0;
  for (const auto& name : stale)
    removed += ::unlinkat(dfd, name.c_str(), 0) == 0;
  return removed;
}

Result<void> restrict_to_owner(const std::string& path) {
  QLM_TRY(check_system_path(path));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return last_os_error();
  if (st.st_uid != ::geteuid())
    return err("it belongs to another user");
  constexpr mode_t kGroupAndOthers = 077;
  if ((st.st_mode & kGroupAndOthers) == 0)
    return {};
  if (retry_interrupted(
          [&] { return ::chmod(path.c_str(), st.st_mode & 07777 & ~kGroupAndOthers); }) != 0)
    return last_os_error();
  return {};
}

Result<bool> create_private_file_exclusively(const std::string& path, std::string_view data) {
  QLM_TRY(check_system_path(path));
  // Written under a temporary name first so that a reader never sees a half-written file.
  QLM_TRY_ASSIGN(const std::string temp, write_private_temp_beside(path, data));
  // link() fails with EEXIST instead of replacing, which settles a race between two writers.
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_errno = errno;
  (void)remove_file(temp);
  if (linked == 0)
    return true;
  if (link_errno == EEXIST)
    return false;
  if (link_errno != EPERM && link_errno != EOPNOTSUPP)
    return err(os_error_text(link_errno));
  // A file system without hard links: create in place, still never replacing an existing file.
  File direct = FileDescriptorAccess::adopt(
      open_descriptor(path, OpenMode::create_new, NewEntryAccess::owner_only));
  if (!direct.is_open()) {
    if (errno == EEXIST)
      return false;
    return last_os_error();
  }
  if (auto w = direct.write(data); !w) {
    (void)remove_file(path);
    return err(w.error());
  }
  (void)direct.sync();
  return true;
}

} // namespace qlm::platform
