#pragma once
// Where the paired-device store lives: what loading and saving it both need.
#include <string>

#include "support/result.hpp"
#include "types/command.hpp"

namespace qlm {

inline constexpr const char* kPairedDevicesFileName = "paired_devices.json";

inline std::string store_path(const std::string& app_dir) {
  if (!app_dir.empty() && app_dir.back() == '/')
    return app_dir + kPairedDevicesFileName;
  return app_dir + "/" + kPairedDevicesFileName;
}

inline Result<std::string> app_dir_of(const AppHandle& app) {
  if (!app.app_data_dir)
    return err("unknown path");
  return app.app_data_dir();
}

} // namespace qlm
