#include "platform/scheduling.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// The slice the window's thread asks for: the shortest the kernel grants.
constexpr std::uint64_t kShortSliceNs = 100'000;
// Of the flags sched_getattr reports, the one that must survive a change of the slice.
constexpr std::uint64_t kResetOnForkFlag = 0x01;

void ask_for_slice(std::uint64_t slice_ns) {
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
  SchedAttr attr;
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0)
    return;
  // Real-time and idle threads are someone's deliberate choice; only the usual and the batch
  // policies take a slice of this kind.
  if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH)
    return;
  // Everything else as it is: a program started at a lower priority (nice) stays there.
  attr.size = sizeof attr;
  attr.sched_flags &= kResetOnForkFlag;
  attr.sched_runtime = slice_ns;
  attr.sched_deadline = 0;
  attr.sched_period = 0;
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
#else
  (void)slice_ns;
#endif
}

} // namespace

void prefer_short_time_slices() {
  ask_for_slice(kShortSliceNs);
}

void use_usual_time_slices() {
  ask_for_slice(0);
}

} // namespace qlm::platform
