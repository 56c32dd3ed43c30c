#pragma once
// The process environment that GTK, GIO and the web processes read at start: each call before
// GTK and WebKit start threads of their own (setenv is not thread-safe) and before the web
// processes, which inherit the environment, are started.

namespace qlm::shell {

// No session bus to be found: GIO, libdbus and the accessibility bridges are told so, so that
// none of them launches one that outlives the program.
void stay_off_missing_session_bus();

// No GPU: the page is painted on the CPU rather than through a software GL.
void paint_on_cpu_without_gpu();

} // namespace qlm::shell
