/*
 * Builds the shell with the opener plugin, any extra plugins, and an invoke handler that forwards
 * each call to dispatch_command. It then makes the application context on a dedicated thread and
 * passes it into the shell's main loop. If that thread cannot start or the context is not made, it
 * prints to stderr and exits with status 101.
 */
#include "lib/startup.hpp"

#include <cstdio>
#include <exception>
#include <optional>

#include "lib/dispatch.hpp"
#include "shell/embedded_page.hpp"

namespace qlm {

namespace startup {

void run(Plan plan) {
  shell::Builder builder;
  builder.plugin(shell::opener_plugin());
  for (auto& p : plan.extra_plugins)
    builder.plugin(std::move(p));
  // The handlers move into the lambda, which leaves plan.handlers empty afterwards. make_context
  // is still read from the plan below.
  builder.invoke_handler([handlers = std::move(plan.handlers)](CommandCall call) {
    return dispatch_command(std::move(call), handlers);
  });

  // The context is made on a thread with a large stack while this thread waits for it.
  std::optional<config::AppContext> context;
  // The lambda writes context by reference. Catching every exception here means a throwing
  // make_context leaves context empty, so the failure is reported by the check further down.
  auto started = shell::run_on_thread_with_stack(kContextThreadStackBytes, "app-context", [&] {
    try {
      context.emplace(plan.make_context());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "thread 'app-context' failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "thread 'app-context' failed\n");
    }
  });
  if (!started) {
    std::fprintf(stderr, "quillmere-companion: unable to create thread with 8MiB stack: %s\n",
                 started.error().c_str());
    shell::exit_now(101);
  }
  if (!context) {
    std::fprintf(stderr,
                 "quillmere-companion: creating the generated application context failed\n");
    shell::exit_now(101);
  }
  builder.run(std::move(*context));
}

} // namespace startup

void run_application() {
  startup::run(
      startup::Plan{[] { return config::build_app_context(embedded::page_assets()); }, {}, {}});
}

int app_main() {
  run_application();
}

} // namespace qlm
