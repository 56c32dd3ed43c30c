#include "runtime/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace qlm::runtime {

namespace {

// A pool that starts another thread whenever a job arrives and no thread is free to take it, so
// work that blocks (a device request waiting on the network, a file write) can never hold back a
// job queued behind it. Threads beyond `keep_idle_` end after sitting idle for a while. The cap
// only guards against runaway growth; jobs beyond it wait in the queue for a free thread.
class GrowingPool {
public:
  GrowingPool(std::size_t max_threads, std::size_t keep_idle)
      : max_threads_(max_threads), keep_idle_(keep_idle) {}

  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    // Every queued job must have a thread on its way: an idle one (woken below) or one being
    // started. Only when neither covers it is a new thread worth its cost.
    if (queue_.size() > idle_ + starting_ && threads_ < max_threads_) {
      ++threads_;
      ++starting_;
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error&) {
        // Out of threads for now: the job stays queued for the threads that exist.
        --threads_;
        --starting_;
      }
    }
    lock.unlock();
    wake_.notify_one();
  }

  std::size_t running() {
    std::lock_guard lock(mutex_);
    return running_;
  }

private:
  static constexpr auto kIdleLifetime = std::chrono::seconds(20);

  void work() {
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool timed_out = wake_.wait_for(lock, kIdleLifetime) == std::cv_status::timeout;
        --idle_;
        if (timed_out && queue_.empty() && threads_ > keep_idle_) {
          --threads_;
          return;
        }
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A detached job has nobody to report to; its owner answers its own failures. The
        // thread itself must survive for the next job.
      }
      job = nullptr; // release what the job captured before taking the lock again
      lock.lock();
      --running_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;
  std::size_t running_ = 0;
  const std::size_t max_threads_;
  const std::size_t keep_idle_;
};

// Both pools live until the process ends: detached work may still be running during exit, and
// it must never find its pool destroyed under it.
GrowingPool& task_pool() {
  // 512 threads is far beyond any real load (the page keeps a handful of requests in flight) and
  // only stops a runaway; 4 kept idle covers the pairing burst of six requests without new
  // threads each time.
  static auto* pool = new GrowingPool(512, 4);
  return *pool;
}

GrowingPool& blocking_pool() {
  // Uploads are the blocking work, one or two at a time; the same cap as the task pool.
  static auto* pool = new GrowingPool(512, 2);
  return *pool;
}

} // namespace

std::string failed_task_text(const std::string& name, std::exception_ptr failure) {
  std::string text = "task " + name + " failed";
  if (!failure)
    return text;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text += " with message \"";
    text += e.what();
    text += '"';
  } catch (...) {
    // Nothing that carries a message.
  }
  return text;
}

void spawn(std::string name, std::function<void()> body) {
  (void)name; // tasks are anonymous to the pool; the name is for the failure text of callers
  task_pool().submit(std::move(body));
}

void spawn_blocking_work(std::string name, std::function<void()> body) {
  (void)name; // as for spawn: the name is for the failure text of callers
  blocking_pool().submit(std::move(body));
}

Load load() {
  return {task_pool().running(), blocking_pool().running()};
}

Result<void> run_blocking(std::string name, std::function<void()> work) {
  // The failure changes hands under a mutex and is moved, never copied: once the worker lets go
  // of the lock it holds no reference to the exception, so the caller is its only owner and the
  // last release (and the free) happens on the caller's thread. A copy kept on the worker made
  // that free race with the caller's read of the message.
  struct HandOver {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::exception_ptr failure;
  };
  auto hand_over = std::make_shared<HandOver>();
  blocking_pool().submit([work = std::move(work), hand_over]() mutable {
    std::exception_ptr failure;
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    work = nullptr; // what the work captured is released before the caller goes on
    std::lock_guard lock(hand_over->mutex);
    hand_over->failure = std::move(failure);
    hand_over->done = true;
    hand_over->done_cv.notify_one();
  });
  std::exception_ptr failure;
  {
    std::unique_lock lock(hand_over->mutex);
    hand_over->done_cv.wait(lock, [&] { return hand_over->done; });
    failure = std::move(hand_over->failure);
  }
  if (failure)
    return err(failed_task_text(name, failure));
  return {};
}

} // namespace qlm::runtime
