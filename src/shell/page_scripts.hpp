#pragma once
// The shell's own page scripts (scripts/*.js), compiled in at build time.
#include <string_view>

namespace qlm::shell::scripts {
std::string_view bridge_js();
std::string_view drag_js();
std::string_view chooser_js();
std::string_view opener_js();
} // namespace qlm::shell::scripts
