// Placeholder until this command's module lands; answers an explicit error, never a fake success.
#include "lib/handlers.hpp"

namespace qlm {
Result<std::string> qlm_api_request(const ApiRequestArgs&) { return err("qlm_api_request is not built yet"); }
} // namespace qlm
