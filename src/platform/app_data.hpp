#pragma once
// The per-user application-data folder (the roaming folder on Windows).
#include <string>

#include "support/result.hpp"

namespace qlm::platform {

// The folder of the application named by `identifier` inside the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share). Not created here. "unknown path" when no data folder
// can be named.
Result<std::string> app_data_dir(const std::string& identifier);

} // namespace qlm::platform
