#pragma once
// The page's grants of the shell's own commands, and the link opener's URL scope.
#include "config/app_context.hpp"

namespace qlm::config {

inline constexpr const char* kMainWindowLabel = "main";

AccessAuthority build_access_authority();

} // namespace qlm::config
