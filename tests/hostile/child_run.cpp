#include "child_run.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace qlm::hostile {

namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& x : extra)
      replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced)
      out.push_back(std::move(entry));
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts)
    out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The runner's side: fork, exec, collect the output, wait.
ChildOutcome spawn(std::vector<std::string> argv_texts, std::vector<std::string> env_texts,
                   const ChildLimits& limits) {
  // Built before fork: the child calls only async-signal-safe functions until exec.
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0)
    return {};
  if (pid == 0) {
    if (limits.address_space_bytes > 0) {
      rlimit as{limits.address_space_bytes, limits.address_space_bytes};
      ::setrlimit(RLIMIT_AS, &as);
    }
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);

  ChildOutcome outcome;
  const auto deadline = start + limits.time_limit;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{out_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    const auto got = static_cast<std::uint64_t>(n);
    const std::uint64_t room =
        limits.kept_output_bytes -
        std::min<std::uint64_t>(outcome.out.size(), limits.kept_output_bytes);
    outcome.out.append(buffer, static_cast<std::size_t>(std::min(got, room)));
    outcome.out_bytes += got;
  }
  ::close(out_pipe[0]);

  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.peak_rss_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
  if (WIFEXITED(status))
    outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    outcome.signal = WTERMSIG(status);
  return outcome;
}

// Requests and answers cross the socket as length-prefixed texts.
bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
bool read_all(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}
bool put(int fd, std::uint64_t v) {
  return write_all(fd, &v, sizeof v);
}
bool put(int fd, const std::string& s) {
  return put(fd, s.size()) && write_all(fd, s.data(), s.size());
}
bool put(int fd, const std::vector<std::string>& list) {
  bool ok = put(fd, list.size());
  for (const auto& s : list)
    ok = ok && put(fd, s);
  return ok;
}
bool get(int fd, std::uint64_t& v) {
  return read_all(fd, &v, sizeof v);
}
bool get(int fd, std::string& s) {
  std::uint64_t n = 0;
  if (!get(fd, n))
    return false;
  s.resize(n);
  return read_all(fd, s.data(), n);
}
bool get(int fd, std::vector<std::string>& list) {
  std::uint64_t n = 0;
  if (!get(fd, n))
    return false;
  list.resize(n);
  for (auto& s : list)
    if (!get(fd, s))
      return false;
  return true;
}

[[noreturn]] void serve(int fd) {
  // Every child starts as a copy of this process (see child_run.hpp): a child's output, once
  // passed on, must not leave this process larger, so large buffers go back to the system.
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024);
  for (;;) {
    std::vector<std::string> argv, env;
    std::uint64_t time_limit_ms = 0, address_space = 0, kept_output = 0;
    if (!get(fd, argv) || !get(fd, env) || !get(fd, time_limit_ms) || !get(fd, address_space) ||
        !get(fd, kept_output))
      ::_exit(0); // the test process has gone
    ChildLimits limits;
    limits.time_limit = std::chrono::milliseconds(time_limit_ms);
    limits.address_space_bytes = address_space;
    limits.kept_output_bytes = kept_output;
    const ChildOutcome o = spawn(std::move(argv), std::move(env), limits);
    const auto micros = static_cast<std::uint64_t>(o.seconds * 1e6);
    if (!put(fd, o.out) || !put(fd, o.out_bytes) ||
        !put(fd, static_cast<std::uint64_t>(o.exit_code + 1)) ||
        !put(fd, static_cast<std::uint64_t>(o.signal)) ||
        !put(fd, static_cast<std::uint64_t>(o.timed_out)) || !put(fd, o.peak_rss_kib) ||
        !put(fd, micros))
      ::_exit(0);
  }
}

constexpr const char* kRunnerVariable = "QLM_HOSTILE_CHILD_RUNNER_FD";

// The runner is this same program run afresh, told by its environment to serve on a socket; it
// takes this branch while its statics are built, before main, and never returns from it.
[[maybe_unused]] const bool kServesWhenStartedAsRunner = [] {
  const char* fd = std::getenv(kRunnerVariable);
  if (fd)
    serve(std::atoi(fd));
  return false;
}();

std::mutex runner_mutex;
int runner_fd = -1;

void start_locked() {
  if (runner_fd >= 0)
    return;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw std::runtime_error("socketpair");
  // A plain fork would copy this process's threads' state as well: a lock that another thread
  // (a test server, a pool) held at that instant stays held in the copy for good, and its first
  // allocation behind that lock hangs. Executing the program again leaves nothing of that behind.
  std::vector<std::string> argv_texts{"/proc/self/exe"};
  std::vector<std::string> env_texts =
      merged_environment({std::string(kRunnerVariable) + "=" + std::to_string(pair[1])});
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::fcntl(pair[1], F_SETFD, 0); // the runner's end stays open across exec
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pair[1]);
  runner_fd = pair[0];
}

} // namespace

void start_child_runner() {
  std::lock_guard lock(runner_mutex);
  start_locked();
}

ChildOutcome run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const ChildLimits& limits) {
  std::lock_guard lock(runner_mutex);
  start_locked();
  const int fd = runner_fd;
  ChildOutcome o;
  std::uint64_t exit_code = 0, signal = 0, timed_out = 0, micros = 0;
  if (!put(fd, argv) || !put(fd, merged_environment(env)) ||
      !put(fd, static_cast<std::uint64_t>(limits.time_limit.count())) ||
      !put(fd, limits.address_space_bytes) || !put(fd, limits.kept_output_bytes) ||
      !get(fd, o.out) || !get(fd, o.out_bytes) || !get(fd, exit_code) || !get(fd, signal) ||
      !get(fd, timed_out) || !get(fd, o.peak_rss_kib) || !get(fd, micros))
    throw std::runtime_error("the child runner has gone");
  o.exit_code = static_cast<int>(exit_code) - 1;
  o.signal = static_cast<int>(signal);
  o.timed_out = timed_out != 0;
  o.seconds = static_cast<double>(micros) / 1e6;
  return o;
}

} // namespace qlm::hostile
