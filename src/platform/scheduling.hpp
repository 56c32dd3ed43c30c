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

// Back to the system's usual slice, for work that keeps a core busy for long (a transfer) on a
// thread that was started from one with short slices: otherwise it would take the window's
// place at every wake-up.
void use_usual_time_slices();

} // namespace qlm::platform
