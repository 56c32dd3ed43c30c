/*
 * Builds the per-application data folder: an absolute XDG_DATA_HOME, else the home folder's
 * .local/share, with the identifier appended after exactly one slash.
 */
#include "platform/app_data.hpp"

#include <cstdlib>

#include "platform/file_system.hpp"

namespace qlm::platform {

Result<std::string> app_data_dir(const std::string& identifier) {
  std::string base;
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::string home = home_dir();
    // Neither HOME nor a password entry gives a home folder.
    if (home.empty())
      return err("unknown path");
    base = home + "/.local/share";
  }
  if (base.back() != '/')
    base += '/';
  return base + identifier;
}

} // namespace qlm::platform
