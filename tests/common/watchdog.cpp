// Linked into every GoogleTest suite: each test case gets a bound of its own. A case that waits
// on a device or an event that never comes fails with its name and the bound, well before the
// runner's time-out ends the whole suite without saying where it hung.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Ten times the slowest case seen under the sanitizers on two cores, and far below the
// runner's 900 s. QLM_CASE_BOUND_S sets another, to see the watchdog bite.
std::chrono::seconds case_bound() {
  const char* set = std::getenv("QLM_CASE_BOUND_S");
  const long seconds = set ? std::atol(set) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 100);
}
const std::chrono::seconds kCaseBound = case_bound();

// What the watching thread reads. Never destroyed: the thread outlives every static of the
// process, the test runner's listeners included.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::string name;
};
Watch* const kWatch = new Watch;

[[noreturn]] void watch(Watch& w) {
  std::unique_lock lock(w.mutex);
  for (;;) {
    if (!w.deadline) {
      w.changed.wait(lock);
      continue;
    }
    const auto deadline = *w.deadline;
    if (w.changed.wait_until(lock, deadline, [&] { return w.deadline != deadline; }))
      continue;
    // The case still runs past its bound: say which, and end the process, since the hung work
    // cannot be stopped from here.
    std::fprintf(stderr, "FAILED: %s did not finish within %lld s\n", w.name.c_str(),
                 static_cast<long long>(kCaseBound.count()));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
}

class Watchdog : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(kWatch->mutex);
    kWatch->name = std::string(info.test_suite_name()) + "." + info.name();
    kWatch->deadline = std::chrono::steady_clock::now() + kCaseBound;
    kWatch->changed.notify_all();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(kWatch->mutex);
    kWatch->deadline.reset();
    kWatch->changed.notify_all();
  }
};

// Registered before main runs; the runner owns the listener from then on.
const bool kRegistered = [] {
  std::thread([] { watch(*kWatch); }).detach();
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

} // namespace
