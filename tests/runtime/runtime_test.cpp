#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counts finished jobs and lets the test wait for a number of them, with a deadline.
class Countdown {
public:
  void done() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool wait_for(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Six tasks that each wait 2 s (as six pairing requests waiting on the network do) must all
// run at once: a pool sized by the core count would need 6 s or more on a 2-core machine.
TEST(Runtime, BlockingTasksDoNotStarveEachOther) {
  auto done = std::make_shared<Countdown>();
  auto start = Clock::now();
  for (int i = 0; i < 6; ++i)
    qlm::runtime::spawn("sleeper", [done] {
      std::this_thread::sleep_for(2s);
      done->done();
    });
  ASSERT_TRUE(done->wait_for(6, 20s));
  EXPECT_LT(seconds_since(start), 4.5);
}

// The same through the blocking pool: each task hands its wait over and waits for it.
TEST(Runtime, BlockingPoolWorkRunsAtOnce) {
  auto done = std::make_shared<Countdown>();
  auto start = Clock::now();
  for (int i = 0; i < 6; ++i)
    qlm::runtime::spawn("upload", [done] {
      auto r = qlm::runtime::run_blocking("upload_worker", [] { std::this_thread::sleep_for(2s); });
      if (r)
        done->done();
    });
  ASSERT_TRUE(done->wait_for(6, 20s));
  EXPECT_LT(seconds_since(start), 4.5);
}

// A task started while all others are stuck must still start at once.
TEST(Runtime, NewTaskStartsWhileOthersAreStuck) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  for (int i = 0; i < 16; ++i)
    qlm::runtime::spawn("stuck", [release] {
      while (!release->load())
        std::this_thread::sleep_for(5ms);
    });
  auto done = std::make_shared<Countdown>();
  qlm::runtime::spawn("late", [done] { done->done(); });
  EXPECT_TRUE(done->wait_for(1, 5s));
  release->store(true);
}

TEST(Runtime, ThousandTasksAllRun) {
  auto done = std::make_shared<Countdown>();
  for (int i = 0; i < 1000; ++i)
    qlm::runtime::spawn("many", [done] {
      std::this_thread::sleep_for(10ms);
      done->done();
    });
  EXPECT_TRUE(done->wait_for(1000, 60s));
  EXPECT_EQ(done->count(), 1000);
}

TEST(Runtime, ThrowingTaskLeavesThePoolWorking) {
  for (int i = 0; i < 8; ++i)
    qlm::runtime::spawn("thrower", [] { throw std::runtime_error("x"); });
  auto done = std::make_shared<Countdown>();
  for (int i = 0; i < 8; ++i)
    qlm::runtime::spawn("after", [done] { done->done(); });
  EXPECT_TRUE(done->wait_for(8, 10s));
}

TEST(Runtime, SpawnBlockingGivesTheValue) {
  auto r =
      qlm::runtime::spawn_blocking<std::string>("worker", [] { return std::string("success"); });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "success");
}

TEST(Runtime, FailedBlockingWorkGivesTheFailedTaskText) {
  struct Case {
    std::function<void()> work;
    std::string text;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("disk vanished"); },
       "task upload_file_worker failed with message \"disk vanished\""},
      {[] { throw std::runtime_error(""); }, "task upload_file_worker failed with message \"\""},
      {[] { throw 42; }, "task upload_file_worker failed"},
  };
  for (const auto& c : cases) {
    auto r = qlm::runtime::run_blocking("upload_file_worker", c.work);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
  }
  auto v = qlm::runtime::spawn_blocking<int>("upload_folder_worker",
                                             []() -> int { throw std::logic_error("walk broke"); });
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "task upload_folder_worker failed with message \"walk broke\"");
}

// The failure is freed by whichever thread lets go of it last. Many callers at once, each many
// times, so that under the thread sanitizer a worker that still holds a copy after handing it
// over is caught even where the interleaving that shows it is rare per call.
TEST(Runtime, FailuresAreHandedOverWholeEveryTime) {
  constexpr int kCallers = 8;
  constexpr int kRounds = 150;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&wrong, c] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string message = std::to_string(c) + "/" + std::to_string(i);
        auto r = qlm::runtime::run_blocking("upload_file_worker",
                                            [&] { throw std::runtime_error(message); });
        if (r.ok() ||
            r.error() != "task upload_file_worker failed with message \"" + message + "\"")
          ++wrong;
        auto v = qlm::runtime::spawn_blocking<std::string>(
            "upload_folder_worker", []() -> std::string { throw std::logic_error("walk broke"); });
        if (v.ok())
          ++wrong;
      }
    });
  for (auto& t : callers)
    t.join();
  EXPECT_EQ(wrong.load(), 0);
}

} // namespace
