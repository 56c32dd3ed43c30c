#pragma once
// The command that names the places the local pane can start from.
#include <string>
#include <vector>

namespace qlm {

// "/", the home folder, then the mounted volumes whose metadata can be read.
std::vector<std::string> get_system_roots();

} // namespace qlm
