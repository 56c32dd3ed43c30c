// Placeholder until this command's module lands; answers an explicit error, never a fake success.
#include "lib/handlers.hpp"

namespace qlm {
Result<std::vector<PairedDeviceConfig>> load_paired_devices(const AppHandle&) { return err("load_paired_devices is not built yet"); }
Result<void> save_paired_devices(const AppHandle&, const std::vector<PairedDeviceConfig>&) { return err("save_paired_devices is not built yet"); }
} // namespace qlm
