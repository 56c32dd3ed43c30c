#include "platform/scheduling.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace qlm::platform {
namespace {

// The kernel's sched_attr, as sched_setattr(2) documents it (its first version, 48 bytes); the C
// library of this system has no wrapper for the call.
struct SchedAttr {
  std::uint32_t size = sizeof(SchedAttr);
  std::uint32_t sched_policy = 0;
  std::uint64_t sched_flags = 0;
  std::int32_t sched_nice = 0;
  std::uint32_t sched_priority = 0;
  std::uint64_t sched_runtime = 0; // for the usual policy: the time slice asked for, 0 the default
  std::uint64_t sched_deadline = 0;
  std::uint64_t sched_period = 0;
};
static_assert(sizeof(SchedAttr) == 48);

// The window's thread asks for a third of the slice it has: about 1 ms where the usual one is
// 3 ms, and shorter on a machine of fewer cores, whose usual slice is shorter too. The shortest
// the kernel grants, 0.1 ms, kept the window smoother still during a transfer, but cut the web
// view's start-up into so many pieces that the window took nearly twice as long to appear.
constexpr std::uint64_t kShortSliceDivisor = 3;
constexpr std::uint64_t kShortestSliceNs = 100'000;
// Of the flags sched_getattr reports, the one that must survive a change of the slice.
constexpr std::uint64_t kResetOnForkFlag = 0x01;

// Real-time and idle threads are someone's deliberate choice; only the usual and the batch
// policies are changed here.
bool policy_is_ours(const SchedAttr& attr) {
  return attr.sched_policy == SCHED_OTHER || attr.sched_policy == SCHED_BATCH;
}

// Sets `attr` on the calling thread, everything not named in it as it is: a program started at a
// lower priority (nice) stays there.
void apply(SchedAttr attr) {
#if defined(SYS_sched_setattr)
  attr.size = sizeof attr;
  attr.sched_flags &= kResetOnForkFlag;
  attr.sched_deadline = 0;
  attr.sched_period = 0;
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
#else
  (void)attr;
#endif
}

bool current(SchedAttr& attr) {
#if defined(SYS_sched_getattr)
  return ::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
#else
  (void)attr;
  return false;
#endif
}

} // namespace

void prefer_short_time_slices() {
  SchedAttr attr;
  // A kernel that keeps no slice per thread reports none, and is asked for nothing.
  if (!current(attr) || attr.sched_runtime == 0 || !policy_is_ours(attr))
    return;
  attr.sched_runtime = std::max(attr.sched_runtime / kShortSliceDivisor, kShortestSliceNs);
  apply(attr);
}

void treat_as_bulk_work() {
  SchedAttr attr;
  if (!current(attr) || !policy_is_ours(attr))
    return;
  attr.sched_policy = SCHED_BATCH;
  attr.sched_runtime = 0;
  apply(attr);
}

} // namespace qlm::platform
