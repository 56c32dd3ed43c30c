#pragma once
// How the system's scheduler treats the calling thread when it wakes. Only hints: where the
// system has no such setting, or refuses it, nothing changes and nothing fails.

namespace qlm::platform {

// For the window's thread, before the web view starts its processes. A frame is a few short
// bursts of work handed between this thread and the web view's; while a transfer keeps a core
// busy, each burst that wakes on that core waits for the transfer's time slice to run out (some
// 3 ms on a machine of many cores), and a frame's hand-offs add up past its 16 ms. A shorter slice
// lets the waking thread run first; its share of the processor stays what it was. Threads and
// processes started from this thread afterwards inherit it. Once per thread: a second call would
// shorten it again.
void prefer_short_time_slices();

// For work that keeps a core busy for long (a transfer's body): the system's usual slice again,
// on a thread that was started from one with short slices, and the batch policy. Such work keeps
// its full share of the processor, but the window's and the web view's threads, which wake for a
// few short bursts every frame, are seldom held back behind it. Under the usual policy a busy
// thread on one of two cores made four frames in ten late while the window drew, even with the
// other core free; a lower priority (nice) did not change that, the batch policy brought it to
// one in twenty-five in most runs, and an idle priority would starve a transfer whenever the
// machine is busy.
void treat_as_bulk_work();

} // namespace qlm::platform
