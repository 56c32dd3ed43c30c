/*
 * Runs a function on its own pthread with a chosen stack size and blocks until it ends, and ends
 * the process at once after flushing standard output and standard error.
 */
#include <pthread.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

#include "platform/file_system.hpp"
#include "shell/shell.hpp"

namespace qlm::shell {

namespace {
struct ThreadStart {
  std::function<void()> body;
  std::string name;
};

void* thread_main(void* arg) {
  // Takes ownership of the ThreadStart allocated by run_on_thread_with_stack, so it is freed when
  // the body returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  // Thread names are limited to 15 bytes on Linux.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}
} // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                      std::function<void()> body) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0)
    return err(platform::os_error_text(e));
  // A rejected stack size skips pthread_create and is returned as the error.
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // Allocated on the heap because the new thread reads it; it is deleted here only when no thread
  // was started.
  auto* start = new ThreadStart{std::move(body), name};
  if (e == 0)
    e = pthread_create(&thread, &attr, &thread_main, start);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    delete start;
    return err(platform::os_error_text(e));
  }
  pthread_join(thread, nullptr);
  return {};
}

void exit_now(int code) {
  // _exit skips at-exit handlers and stdio's own flushing, so buffered output would otherwise be
  // lost.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

} // namespace qlm::shell
