#pragma once
// The command that loads the remembered devices from the application's data folder, and the
// same load over a given folder and key store, so tests can point both elsewhere.
#include <string>
#include <vector>

#include "store/token_protection.hpp"
#include "support/result.hpp"
#include "types/command.hpp"
#include "types/records.hpp"

namespace qlm {

Result<std::vector<PairedDeviceConfig>> load_paired_devices(const AppHandle& app);

// No file: an empty list, and nothing is created. A sealed token that no key opens loads as an
// empty token, so that device stays listed and is paired again; the other devices are unharmed.
Result<std::vector<PairedDeviceConfig>> load_paired_devices_from(const std::string& app_dir,
                                                                 const TokenKeyStore& keys);

} // namespace qlm
