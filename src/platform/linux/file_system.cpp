#include "platform/file_system.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace qlm::platform {

namespace {
// glibc has the GNU strerror_r (returns the text) under _GNU_SOURCE, others the XSI one.
[[maybe_unused]] const char* pick_text(const char* gnu_result, const char*) {
  return gnu_result;
}
[[maybe_unused]] const char* pick_text(int xsi_result, const char* buffer) {
  return xsi_result == 0 ? buffer : "Unknown error";
}

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

Error last_error() {
  return err(os_error_text(errno));
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

// Writes everything, continuing partial writes and repeating interrupted ones.
Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return last_error();
    }
    if (n == 0)
      return err("failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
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

Result<std::vector<DirEntry>> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir)
    return last_error();
  std::vector<DirEntry> entries;
  const int dfd = ::dirfd(dir);
  while (true) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d)
      break; // end of the folder, or a read error: what was read so far stands
    const std::string_view name = d->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st;
    if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    DirEntry e;
    e.name = std::string(name);
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.modified_s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  return entries;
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
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return last_error();
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return last_error();
    }
    if (n == 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

Result<void> create_directories(const std::string& path) {
  if (path.empty())
    return err(os_error_text(ENOENT));
  std::size_t pos = 0;
  while (true) {
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return last_error();
    if (pos == std::string::npos)
      break;
  }
  if (path_kind(path) != PathKind::directory)
    return err(os_error_text(ENOTDIR));
  return {};
}

Result<void> make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0)
    return last_error();
  return {};
}

namespace {
// Writes `data` whole to a new file of mode 0600 beside `path`, flushed to disk, and names it.
// mkstemp makes the file with O_EXCL, so nobody else can have it open; on failure it is gone.
Result<std::string> write_private_temp_beside(const std::string& path, std::string_view data) {
  std::string temp = path + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0)
    return last_error();
  const auto fail = [&](Error e) -> Result<std::string> {
    ::unlink(temp.c_str());
    return e;
  };
  if (::fchmod(fd.get(), 0600) != 0)
    return fail(last_error());
  if (auto w = write_all(fd.get(), data); !w)
    return fail(err(w.error()));
  if (::fsync(fd.get()) != 0)
    return fail(last_error());
  if (::close(fd.release()) != 0)
    return fail(last_error());
  return temp;
}
} // namespace

Result<void> replace_file_atomically(const std::string& path, std::string_view data) {
  const std::string folder = parent_of(path);
  auto written = write_private_temp_beside(path, data);
  if (!written)
    return err(written.error());
  const std::string& temp = *written;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error e = last_error();
    ::unlink(temp.c_str());
    return e;
  }
  // Make the rename itself durable; a failure here no longer risks the content.
  if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<bool> create_private_file_exclusively(const std::string& path, std::string_view data) {
  // Written under a temporary name first so that a reader never sees a half-written file.
  auto written = write_private_temp_beside(path, data);
  if (!written)
    return err(written.error());
  const std::string& temp = *written;
  // link() fails with EEXIST instead of replacing, which settles a race between two writers.
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked == 0)
    return true;
  if (link_errno == EEXIST)
    return false;
  if (link_errno != EPERM && link_errno != EOPNOTSUPP)
    return err(os_error_text(link_errno));
  // A file system without hard links: create in place, still never replacing an existing file.
  Fd direct(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (direct.get() < 0) {
    if (errno == EEXIST)
      return false;
    return last_error();
  }
  if (auto w = write_all(direct.get(), data); !w) {
    ::unlink(path.c_str());
    return err(w.error());
  }
  ::fsync(direct.get());
  return true;
}

} // namespace qlm::platform
