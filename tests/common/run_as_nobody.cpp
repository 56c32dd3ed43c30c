/*
 * Runs work in a forked child and pipes its returned text back; the parent reads until every write
 * end has closed, then reaps the child.
 */
#include "common/run_as_nobody.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace qlm::testing {

std::string run_as_nobody(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0)
    return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The group goes first, since once setuid drops root the process may no longer change its gid.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    const std::string text = work();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

} // namespace qlm::testing
