#pragma once
// The process start-up: the link opener and the dispatcher registered with the shell, the
// application context made on a thread of its own, then the window and its main loop.
#include <functional>
#include <vector>

#include "config/app_context.hpp"
#include "lib/dispatch.hpp"
#include "shell/shell.hpp"

namespace qlm {

// The process's main function; never returns (the process ends inside the main loop).
int app_main();
[[noreturn]] void run_application();

namespace startup {

// The generated context (window policy, capability table, the whole asset table) is built in one
// go; 8 MiB, the size a Linux main thread gets, keeps that from depending on how small a
// secondary thread's default stack happens to be. The size is also in the failure text.
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// The parts of the start-up that a test build replaces: how the context is made, which
// stand-ins answer some of the commands, and extra plugins. `run_application` passes the real ones.
struct Plan {
  std::function<config::AppContext()> make_context;
  Handlers handlers;
  std::vector<shell::Plugin> extra_plugins;
};

[[noreturn]] void run(Plan plan);

} // namespace startup
} // namespace qlm
