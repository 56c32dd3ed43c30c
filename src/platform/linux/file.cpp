/*
 * Wraps a POSIX file descriptor in a move-only File that closes it on destruction, and adds rename
 * and removal by path. Each path passes check_system_path before any system call, each call a
 * signal can interrupt except close goes through retry_interrupted, and each failure becomes the
 * system's errno text. File::open picks flags by OpenMode and, for the read modes, checks with
 * fstat what was actually opened.
 */
#include "platform/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/file_system.hpp"
#include "platform/linux/posix_io.hpp"

namespace qlm::platform {

// Must run right after the failing call, before anything else can overwrite errno.
Error last_os_error() {
  return err(os_error_text(errno));
}

Result<void> check_system_path(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return err(os_error_text(EINVAL));
  return {};
}

int open_descriptor(const std::string& path, OpenMode mode, NewEntryAccess access) {
  // O_CLOEXEC keeps the descriptor out of programs this process later starts.
  int flags = O_CLOEXEC;
  switch (mode) {
  case OpenMode::read:
    flags |= O_RDONLY;
    break;
  case OpenMode::read_regular:
    // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer; O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY;
    break;
  case OpenMode::write_truncate:
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
    break;
  case OpenMode::create_new:
    flags |= O_WRONLY | O_CREAT | O_EXCL;
    break;
  }
  // Used only when the call creates the file, and then still narrowed by the umask.
  const mode_t permissions = access == NewEntryAccess::owner_only ? 0600 : 0666;
  if (!check_system_path(path)) {
    errno = EINVAL;
    return -1;
  }
  return retry_interrupted([&] { return ::open(path.c_str(), flags, permissions); });
}

Result<File> File::open(const std::string& path, OpenMode mode, NewEntryAccess access) {
  File file(open_descriptor(path, mode, access));
  if (!file.is_open())
    return last_os_error();
  if (mode == OpenMode::read || mode == OpenMode::read_regular) {
    struct stat st;
    if (::fstat(file.fd_, &st) != 0)
      return last_os_error();
    // open(2) accepts a folder for reading, so it is refused here instead of failing at the first
    // read.
    if (S_ISDIR(st.st_mode))
      return err(os_error_text(EISDIR));
    if (mode == OpenMode::read_regular && !S_ISREG(st.st_mode))
      return err("not a regular file");
  }
  return file;
}

Result<File> File::adopt_stream(std::FILE* stream) {
  if (!stream)
    return File();
  // Flushing first leaves the descriptor at the stream's own position, read-ahead or not.
  std::fflush(stream);
  const int fd = ::fcntl(::fileno(stream), F_DUPFD_CLOEXEC, 0);
  // Kept before fclose, which may set errno again.
  const int dup_errno = errno;
  std::fclose(stream);
  if (fd < 0)
    return err(os_error_text(dup_errno));
  return File(fd);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  (void)close();
}

Result<std::size_t> File::read(std::span<char> buffer) {
  if (fd_ < 0)
    return err(os_error_text(EBADF));
  std::size_t filled = 0;
  // Loops because read(2) may return fewer bytes; a count shorter than the buffer means end of
  // file, or an error after some bytes were placed.
  while (filled < buffer.size()) {
    const ssize_t n = retry_interrupted(
        [&] { return ::read(fd_, buffer.data() + filled, buffer.size() - filled); });
    if (n < 0) {
      if (filled > 0)
        break; // the bytes already placed count; the failure comes back on the next call
      return last_os_error();
    }
    if (n == 0)
      break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

Result<void> File::write(std::string_view data) {
  if (fd_ < 0)
    return err(os_error_text(EBADF));
  while (!data.empty()) {
    const ssize_t n = retry_interrupted([&] { return ::write(fd_, data.data(), data.size()); });
    if (n < 0)
      return last_os_error();
    if (n == 0)
      return err("failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> File::sync() {
  if (retry_interrupted([&] { return ::fsync(fd_); }) != 0)
    return last_os_error();
  return {};
}

Result<std::uint64_t> File::size() {
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0)
    return last_os_error();
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0)
    return last_os_error();
  // Restores the position so that size() leaves the next read or write where it was.
  if (::lseek(fd_, position, SEEK_SET) < 0)
    return last_os_error();
  return static_cast<std::uint64_t>(end);
}

Result<void> File::close() {
  if (fd_ < 0)
    return {};
  // Not retried: see retry_interrupted.
  if (::close(std::exchange(fd_, -1)) != 0)
    return last_os_error();
  return {};
}

Result<void> rename_file(const std::string& from, const std::string& to) {
  QLM_TRY(check_system_path(from));
  QLM_TRY(check_system_path(to));
  if (::rename(from.c_str(), to.c_str()) != 0)
    return last_os_error();
  return {};
}

Result<void> remove_file(const std::string& path) {
  QLM_TRY(check_system_path(path));
  if (::unlink(path.c_str()) != 0)
    return last_os_error();
  return {};
}

} // namespace qlm::platform
