#include "shell/gtk/main_thread.hpp"

#include <glib.h>

namespace qlm::shell {

void on_main_thread(std::function<void()> fn) {
  // Not g_main_context_invoke: between two loop iterations a worker could acquire the context
  // and run the function on its own thread.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

} // namespace qlm::shell
