#include "platform/file_system.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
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

PathKind path_kind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return PathKind::unreadable;
  return S_ISDIR(st.st_mode) ? PathKind::directory : PathKind::other;
}

Result<std::vector<DirEntry>> list_directory(const std::string& path, ListingErrors errors) {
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
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved)
    return last_os_error();
  return std::string(resolved.get());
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

std::vector<std::string> mount_points() {
  std::vector<std::string> out;
  FILE* table = ::setmntent("/proc/self/mounts", "r");
  if (!table)
    return out;
  mntent entry;
  char buffer[4096];
  while (::getmntent_r(table, &entry, buffer, sizeof buffer))
    out.emplace_back(entry.mnt_dir);
  ::endmntent(table);
  return out;
}

Result<std::optional<std::string>> read_whole_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::optional<std::string>{};
  QLM_TRY_ASSIGN(File file, File::open(path, OpenMode::read));
  std::string text;
  char buffer[65536];
  while (true) {
    QLM_TRY_ASSIGN(const std::size_t n, file.read(buffer));
    if (n == 0)
      break;
    text.append(buffer, n);
  }
  return std::optional<std::string>(std::move(text));
}

Result<void> create_directories(const std::string& path, NewEntryAccess access) {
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
  if (path_kind(path) != PathKind::directory)
    return err(os_error_text(ENOTDIR));
  return {};
}

Result<void> make_directory(const std::string& path) {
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
  QLM_TRY_ASSIGN(const std::string temp, write_private_temp_beside(path, data));
  if (auto renamed = rename_file(temp, path); !renamed) {
    (void)remove_file(temp);
    return renamed;
  }
  sync_folder(parent_of(path));
  return {};
}

Result<bool> create_private_file_exclusively(const std::string& path, std::string_view data) {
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
