#pragma once
// The default window icon: the product logo at 32 by 32 pixels as a PNG file, made from
// icons/ at build time.
#include <string_view>

namespace qlm::config {
std::string_view default_window_icon_png();
} // namespace qlm::config
