/*
 * Launches the fake-device emulator as a child process, with its standard output and standard
 * error piped back. It reads JSON readiness lines from that output and ends the child with
 * SIGTERM, then SIGKILL. The constructor builds argv, forks and execs, and in the ready mode
 * blocks until the first readiness line comes. read_line keeps the bytes that follow a newline in
 * pending_ for the next call, so later next_ready_line calls see every line in order. The
 * destructor stops the child before it closes the read ends.
 */
#include "fake_device_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace qlm::testing {

// A non-empty environment variable wins; otherwise the build's default path is used, and without
// one the call throws.
std::string fake_device_binary() {
  const char* env = std::getenv("QLM_FAKE_DEVICE_BIN");
  if (env && *env)
    return env;
#ifdef QLM_FAKE_DEVICE_BIN_DEFAULT
  return QLM_FAKE_DEVICE_BIN_DEFAULT;
#else
  throw std::runtime_error("QLM_FAKE_DEVICE_BIN is not set");
#endif
}

FakeDeviceProcess::FakeDeviceProcess(std::vector<std::string> args, Start start) {
  bool has_port = false;
  for (const auto& a : args)
    has_port = has_port || a == "--port";
  if (!has_port)
    args.insert(args.begin(), {"--port", "0"});
  args.push_back("--die-with-parent");
  std::string bin = fake_device_binary();

  int out[2], err[2];
  // The pipes are close-on-exec so that no stray pipe end reaches the emulator. dup2 clears that
  // flag on the copies made as fds 1 and 2, so those two survive the exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  // The pointers point into bin and args, which stay alive in the child until execv copies them.
  std::vector<char*> argv;
  argv.push_back(bin.data());
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // Blocked before the fork, so that the child can never die of the signal before it execs; the
  // blocked mask and the pending signal both outlive the exec.
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  if (start == Start::stop_pending)
    ::pthread_sigmask(SIG_BLOCK, &term, &before);
  pid_ = ::fork();
  // Only the parent puts its old mask back, so the block stays on in the child alone.
  if (pid_ != 0 && start == Start::stop_pending)
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid_ < 0)
    throw std::runtime_error("fork");
  if (pid_ == 0) {
    // While blocked, this SIGTERM stays pending, so the emulator receives it only when it unblocks
    // or waits for the signal.
    if (start == Start::stop_pending)
      ::kill(::getpid(), SIGTERM);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The write ends are closed in the parent, so read sees end of file once the child exits.
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (start == Start::ready)
    ready_ = next_ready_line();
}

FakeDeviceProcess::~FakeDeviceProcess() {
  stop();
  if (out_fd_ >= 0)
    ::close(out_fd_);
  if (err_fd_ >= 0)
    ::close(err_fd_);
}

// Answers the next line without its newline, or an empty string on timeout, end of file or a read
// error.
std::string FakeDeviceProcess::read_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return {};
    pollfd p{out_fd_, POLLIN, 0};
    // A poll that times out or fails loops back, and the deadline check above then ends the wait.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0)
      return {};
    pending_.append(buf, static_cast<size_t>(n));
  }
}

nlohmann::json FakeDeviceProcess::next_ready_line(int timeout_ms) {
  std::string line = read_line(timeout_ms);
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  // An empty line means the wait timed out or the output ended, and a line without "ports" is not
  // a readiness line.
  if (line.empty() || j.is_discarded() || !j.contains("ports")) {
    std::string errors;
    char buf[4096];
    ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(err_fd_, buf, sizeof buf)) > 0)
      errors.append(buf, static_cast<size_t>(n));
    throw std::runtime_error("fake-device did not become ready: '" + line + "' " + errors);
  }
  return j;
}

// Answers -1 once no child is left. Otherwise it checks every 10 ms, so grace_ms 3000 gives 300
// checks of about 3 s before SIGKILL. pid_ is reset, so a second call answers -1.
int FakeDeviceProcess::stop(int grace_ms) {
  if (pid_ <= 0)
    return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < grace_ms / 10; ++i) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

} // namespace qlm::testing
