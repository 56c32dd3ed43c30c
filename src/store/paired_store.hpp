#pragma once
// The paired-device store over a given folder and key store, so tests can point both elsewhere.
// The command handlers use the application's data folder and the user's token keys.
#include <string>
#include <vector>

#include "store/token_protection.hpp"
#include "support/result.hpp"
#include "types/records.hpp"

namespace qlm {

inline constexpr const char* kPairedDevicesFileName = "paired_devices.json";

// No file: an empty list, and nothing is created. A sealed token that no key opens loads as an
// empty token, so that device stays listed and is paired again; the other devices are unharmed.
Result<std::vector<PairedDeviceConfig>> load_paired_devices_from(const std::string& app_dir,
                                                                 const TokenKeyStore& keys);

// Replaces the file atomically (mode 0600) with the compact list, every non-empty token sealed.
// The folder is narrowed to 0700 first (a save into another user's folder fails), and what
// earlier saves killed before their rename left beside the file is removed.
Result<void> save_paired_devices_to(const std::string& app_dir,
                                    const std::vector<PairedDeviceConfig>& devices,
                                    const TokenKeyStore& keys);

} // namespace qlm
