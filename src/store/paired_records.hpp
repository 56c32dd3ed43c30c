#pragma once
// Reading lists of PairedDeviceConfig: from the text of paired_devices.json (messages carry
// " at line L column C") and from the `devices` argument of a command (no position; the
// dispatcher wraps the message in its argument error).
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"
#include "types/records.hpp"

namespace qlm {

Result<std::vector<PairedDeviceConfig>> read_paired_devices_text(std::string_view text);
Result<std::vector<PairedDeviceConfig>> read_paired_devices_value(const nlohmann::json& value);

} // namespace qlm
