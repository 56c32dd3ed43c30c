// The scheduler hints: a slice asked for changes nothing else about a thread, threads started
// afterwards take it with them, and bulk work is back at the usual slice under the batch policy.
#include "platform/scheduling.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <thread>

namespace {

struct Observed {
  int policy = -1;
  int nice = 0;
  std::uint64_t slice_ns = 0; // as the kernel reports it; 0 where it keeps no slice of its own
};

Observed observe() {
  struct {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  Observed o;
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0) {
    o.policy = static_cast<int>(attr.policy);
    o.slice_ns = attr.runtime;
  }
  o.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  return o;
}

// Each case on a thread of its own, so that the test program's threads keep their settings.
void on_fresh_thread(const std::function<void()>& body) {
  std::thread(body).join();
}

TEST(TimeSlices, AThreadKeepsItsPolicyAndItsLowerPriority) {
  on_fresh_thread([] {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 7), 0);
    qlm::platform::prefer_short_time_slices();
    EXPECT_EQ(observe().policy, SCHED_OTHER);
    EXPECT_EQ(observe().nice, 7);
    qlm::platform::treat_as_bulk_work();
    EXPECT_EQ(observe().policy, SCHED_BATCH);
    EXPECT_EQ(observe().nice, 7);
  });
  on_fresh_thread([] {
    sched_param none{};
    ASSERT_EQ(::sched_setscheduler(0, SCHED_IDLE, &none), 0);
    qlm::platform::prefer_short_time_slices();
    EXPECT_EQ(observe().policy, SCHED_IDLE) << "an idle thread stays idle";
    qlm::platform::treat_as_bulk_work();
    EXPECT_EQ(observe().policy, SCHED_IDLE) << "an idle thread stays idle";
  });
}

TEST(TimeSlices, ThreadsStartedAfterwardsInheritTheShortSliceUntilTheyTurnToBulkWork) {
  on_fresh_thread([] {
    const std::uint64_t usual = observe().slice_ns;
    qlm::platform::prefer_short_time_slices();
    const std::uint64_t short_slice = observe().slice_ns;
    if (short_slice == usual)
      GTEST_SKIP() << "this kernel keeps no time slice per thread";
    EXPECT_LT(short_slice, usual);
    on_fresh_thread([&] {
      EXPECT_EQ(observe().slice_ns, short_slice);
      qlm::platform::treat_as_bulk_work();
      EXPECT_EQ(observe().slice_ns, usual);
      EXPECT_EQ(observe().policy, SCHED_BATCH);
    });
  });
}

} // namespace
