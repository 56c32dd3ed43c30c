#pragma once
// The Linux backend's one rule for system calls on files, shared by file.cpp and
// file_system.cpp: a call that a signal interrupted is made again, any other failure becomes
// the system's text of errno. Not part of the seam; nothing outside src/platform/linux sees it.
#include <cerrno>
#include <string>

#include "platform/file.hpp"
#include "support/result.hpp"

namespace qlm::platform {

// errno as "No such file or directory (os error 2)".
Error last_os_error();

// Every call of this backend takes a path as a C string, which ends at the first NUL: "a\0/b"
// would act on "a", a folder the caller never named. Such a path is refused here, before any
// call, with the text the system gives for a name it cannot take: "Invalid argument (os error
// 22)". Each function of the seam that takes a path passes it through this first.
Result<void> check_system_path(const std::string& path);

// Makes `call` (a system call returning -1 and errno on failure) until a signal no longer
// interrupts it. close() is never passed here: Linux releases the descriptor even when close()
// is interrupted, so a second close could hit a descriptor another thread has just opened.
template <class Call> auto retry_interrupted(Call call) {
  while (true) {
    const auto answer = call();
    if (answer >= 0 || errno != EINTR)
      return answer;
  }
}

// open(2) with the flags of `mode`: the descriptor, or -1 with errno set.
int open_descriptor(const std::string& path, OpenMode mode, NewEntryAccess access);

// A descriptor the backend made itself (mkostemp) as a handle, and the descriptor of a handle.
struct FileDescriptorAccess {
  static File adopt(int fd) { return File(fd); }
  static int of(const File& file) { return file.fd_; }
};

} // namespace qlm::platform
