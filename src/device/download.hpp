#pragma once
// The two download commands' work, with the client factory passed in so that tests can shorten
// the client's time limits; the commands use build_http_client.
#include <functional>
#include <string>

#include "device/download_file.hpp"
#include "device/download_folder.hpp"
#include "device/http_client.hpp"
#include "support/result.hpp"
#include "types/command.hpp"

namespace qlm {

Result<void> download_file_with(const AppHandle& app, const DownloadFileArgs& args,
                                const ClientFactory& make_client);

Result<void> download_folder_with(const AppHandle& app, const DownloadFolderArgs& args,
                                  const ClientFactory& make_client);

} // namespace qlm
