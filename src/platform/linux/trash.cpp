// The freedesktop.org trash through GIO: the home trash for items on the home folder's mount,
// the mount's own ".Trash-$UID" (or ".Trash/$UID") for items elsewhere. GIO never falls back to
// deleting.
#include "platform/trash.hpp"

#include <cerrno>
#include <memory>

#include <gio/gio.h>
#include <sys/stat.h>

#include "platform/file_system.hpp"
#include "platform/linux/posix_io.hpp"

namespace qlm::platform {

Result<void> move_to_trash(const std::string& path) {
  QLM_TRY(check_system_path(path));
  // A missing item gets the file system's own text rather than GIO's longer sentence.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return err(os_error_text(errno));
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                         &g_object_unref);
  GError* error = nullptr;
  if (g_file_trash(file.get(), nullptr, &error))
    return {};
  std::string text = error && error->message ? error->message : "the item cannot be trashed";
  if (error)
    g_error_free(error);
  return err(text);
}

} // namespace qlm::platform
