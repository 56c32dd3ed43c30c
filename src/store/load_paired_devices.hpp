#pragma once
// The command that loads the remembered devices from the application's data folder.
#include <vector>

#include "support/result.hpp"
#include "types/command.hpp"
#include "types/records.hpp"

namespace qlm {

Result<std::vector<PairedDeviceConfig>> load_paired_devices(const AppHandle& app);

} // namespace qlm
