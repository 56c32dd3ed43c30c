#pragma once
// The one check applied to every local path that the page sends (listings, upload sources,
// download targets).
#include <string_view>

#include "support/result.hpp"

namespace qlm {

// Refuses a path with a ".." component ("Path traversal detected: path must not contain '..'");
// any other path is fine and is used unchanged.
Result<void> validate_path(std::string_view path);

} // namespace qlm
