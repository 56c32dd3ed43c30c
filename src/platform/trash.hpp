#pragma once
// The desktop's trash: items are moved there, never deleted, so a user can take them back.
#include <string>

#include "support/result.hpp"

namespace qlm::platform {

// Moves the file or folder (with everything in it) at the absolute `path` to the trash of the
// mount it is on, as the desktop's file manager does. Fails, leaving the item where it is, when
// that mount has no usable trash or the item cannot be moved; the error is the system's text.
Result<void> move_to_trash(const std::string& path);

} // namespace qlm::platform
