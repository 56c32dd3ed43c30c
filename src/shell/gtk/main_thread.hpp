#pragma once
#include <functional>

namespace qlm::shell {
// Runs `fn` on the main thread: at once when called there, else from the main loop soon.
void on_main_thread(std::function<void()> fn);
} // namespace qlm::shell
