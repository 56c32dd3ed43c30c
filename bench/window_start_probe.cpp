// The window start row's program: the real start-up, shell and command handlers with the
// shipped page (or, for WebKit's own floor, an empty page in the same web view), and a "bench"
// plugin whose page script says when the page is fully drawn.
//   qlm-bench-window page|empty
// prints one line when the page is drawn, then idles until it is ended:
//   DRAWN {"epochMs":..,"sinceNavigationMs":..,"fcpMs":..}
#include <cstdio>
#include <string>

#include "config/capabilities.hpp"
#include "lib/startup.hpp"
#include "shell/embedded_page.hpp"
#include "support/json_write.hpp"

namespace qlm::bench_window {
const config::AssetTable& page_assets();
}

namespace {

using namespace qlm;

// Fully drawn: the document and its images have loaded, the page's root holds what it rendered
// (an empty page has no root), the fonts it asked for are in, and a frame with all of it has
// been painted (the second animation frame after that starts only once the first was drawn).
constexpr const char* kDrawnScript = R"js((() => {
  const report = () => {
    const fcp = performance.getEntriesByName("first-contentful-paint")[0];
    const now = performance.now();
    window.__QLM_IPC__.invoke("plugin:bench|drawn", {
      epochMs: performance.timeOrigin + now,
      sinceNavigationMs: now,
      fcpMs: fcp ? fcp.startTime : null,
    });
  };
  const check = () => {
    const root = document.getElementById("root");
    const ready = document.readyState === "complete" && (!root || root.childElementCount > 0) &&
      Array.from(document.images).every((i) => i.complete);
    if (!ready) return void requestAnimationFrame(check);
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(report)));
  };
  addEventListener("DOMContentLoaded", () => requestAnimationFrame(check));
})();)js";

shell::Plugin bench_plugin() {
  shell::Plugin p;
  p.name = "bench";
  p.page_script = kDrawnScript;
  p.handle = [](shell::PluginCall& c) {
    if (c.command != "drawn")
      return false;
    std::printf("DRAWN %s\n", to_compact_json(c.arguments).c_str());
    std::fflush(stdout);
    c.responder.respond(CommandAnswer::success("null"));
    return true;
  };
  return p;
}

} // namespace

int main(int argc, char** argv) {
  const bool empty = argc > 1 && std::string(argv[1]) == "empty";
  startup::Plan plan;
  plan.make_context = [empty] {
    auto ctx =
        config::build_app_context(empty ? bench_window::page_assets() : embedded::page_assets());
    ctx.authority.commands["plugin:bench|drawn"].push_back(
        {config::CallOrigin::Local, {config::kMainWindowLabel}, {}});
    return ctx;
  };
  plan.extra_plugins.push_back(bench_plugin());
  startup::run(std::move(plan));
}
