#pragma once
// The command that replaces the remembered devices in the application's data folder.
#include <vector>

#include "store/paired_records.hpp"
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

} // namespace qlm
