// Placeholder until this command's module lands; answers an explicit error, never a fake success.
#include "lib/handlers.hpp"

namespace qlm {
Result<std::string> upload_file_to_android(const AppHandle&, const UploadFileArgs&) { return err("upload_file_to_android is not built yet"); }
Result<void> upload_folder_to_android(const AppHandle&, const UploadFolderArgs&) { return err("upload_folder_to_android is not built yet"); }
} // namespace qlm
