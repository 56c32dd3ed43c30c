#pragma once
// The command that replaces the remembered devices in the application's data folder, and the
// same save over a given folder and key store, so tests can point both elsewhere.
#include <string>
#include <vector>

#include "store/paired_records.hpp"
#include "store/token_protection.hpp"
#include "support/result.hpp"
#include "types/arguments.hpp"
#include "types/command.hpp"
#include "types/records.hpp"

namespace qlm {

struct SavePairedDevicesArgs {
  std::vector<PairedDeviceConfig> devices;

  static Result<SavePairedDevicesArgs> read(const Arguments& a) {
    SavePairedDevicesArgs r;
    QLM_TRY_ASSIGN(r.devices, a.parsed("devices", read_paired_devices_value));
    return r;
  }
};

Result<void> save_paired_devices(const AppHandle& app, const SavePairedDevicesArgs& args);

// Replaces the file atomically (mode 0600) with the compact list, every non-empty token sealed.
// The folder is narrowed to 0700 first (a save into another user's folder fails), and what
// earlier saves killed before their rename left beside the file is removed.
Result<void> save_paired_devices_to(const std::string& app_dir,
                                    const std::vector<PairedDeviceConfig>& devices,
                                    const TokenKeyStore& keys);

} // namespace qlm
