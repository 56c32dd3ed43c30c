#pragma once
// How the system's scheduler treats the calling thread. Only a hint: where the system has no such
// setting, or refuses it, nothing changes and nothing fails.

namespace qlm::platform {

// For work that keeps a core busy for long (a transfer): the longest time slice the system
// grants, in place of its usual one (some 3 ms on a machine of many cores). The thread's share
// of the processor stays what it was; what changes is who runs first when another thread wakes
// on its core. With the usual slice, each short burst of the window's and the web view's threads
// that wakes there waits for the slice to run out, and a frame's several hand-offs add up past
// its 16 ms; against a long slice, a thread with the usual one runs at once.
void prefer_long_time_slices();

} // namespace qlm::platform
