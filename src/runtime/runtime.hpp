#pragma once
// The asynchronous run time: detached tasks, and a separate pool for blocking work whose result
// the calling task waits for. Neither pool has a fixed size that blocking work could exhaust:
// a task that waits on the network must never keep another task from starting.
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "support/result.hpp"

namespace qlm::runtime {

// Starts `body` as a detached task; nothing waits for it and it cannot be cancelled.
void spawn(std::string name, std::function<void()> body);

// Runs `work` on the blocking pool and waits for it. If the work fails with an exception, the
// error is the failed-task text: it names the task, says that it failed and quotes the
// exception's message when there is one.
Result<void> run_blocking(std::string name, std::function<void()> work);

// The failed-task text for `name` and what it failed with (null: no failure object at all).
std::string failed_task_text(const std::string& name, std::exception_ptr failure);

// Starts `body` on the blocking pool and does not wait for it: for a command whose whole work
// blocks, so that no task thread sits waiting while the work runs.
void spawn_blocking_work(std::string name, std::function<void()> body);

// Runs `work` (which gives a Result) on this thread as the blocking task `name`: if it fails with
// an exception, the error is the failed-task text, as from run_blocking.
template <class F> auto run_as_task(const std::string& name, F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    return err(failed_task_text(name, std::current_exception()));
  }
}

// How many jobs each pool is running at this moment.
struct Load {
  std::size_t tasks = 0;
  std::size_t blocking = 0;
};
Load load();

template <class T> Result<T> spawn_blocking(std::string name, std::function<T()> work) {
  std::optional<T> out;
  auto done = run_blocking(std::move(name), [&] { out.emplace(work()); });
  if (!done)
    return err(done.error());
  return std::move(*out);
}

} // namespace qlm::runtime
