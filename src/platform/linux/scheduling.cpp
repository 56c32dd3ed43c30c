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

// Asks for the slice that `pick` makes of the thread's slice now (0: the usual one). A kernel that
// keeps no slice per thread reports none, and is asked for nothing.
template <class Pick> void change_slice(Pick pick) {
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
  SchedAttr attr;
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.sched_runtime == 0)
    return;
  // Real-time and idle threads are someone's deliberate choice; only the usual and the batch
  // policies take a slice of this kind.
  if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH)
    return;
  // Everything else as it is: a program started at a lower priority (nice) stays there.
  attr.size = sizeof attr;
  attr.sched_flags &= kResetOnForkFlag;
  attr.sched_runtime = pick(attr.sched_runtime);
  attr.sched_deadline = 0;
  attr.sched_period = 0;
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
#else
  (void)pick;
#endif
}

} // namespace

void prefer_short_time_slices() {
  change_slice(
      [](std::uint64_t now) { return std::max(now / kShortSliceDivisor, kShortestSliceNs); });
}

void use_usual_time_slices() {
  change_slice([](std::uint64_t) { return std::uint64_t{0}; });
}

} // namespace qlm::platform
