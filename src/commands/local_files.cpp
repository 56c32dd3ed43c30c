// Placeholder until this command's module lands; answers an explicit error, never a fake success.
#include "lib/handlers.hpp"

namespace qlm {
std::vector<std::string> get_system_roots() { return {"/"}; }
Result<std::vector<LocalFileEntry>> list_local_directory(const std::string&) { return err("list_local_directory is not built yet"); }
} // namespace qlm
