// Placeholder until this command's module lands; answers an explicit error, never a fake success.
#include "lib/handlers.hpp"

namespace qlm {
Result<void> download_file_from_android(const AppHandle&, const DownloadFileArgs&) { return err("download_file_from_android is not built yet"); }
Result<void> download_folder_from_android(const AppHandle&, const DownloadFolderArgs&) { return err("download_folder_from_android is not built yet"); }
} // namespace qlm
