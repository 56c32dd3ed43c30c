#pragma once
// The two upload workers, with the client factory passed in so that tests can shorten the
// client's time limits; the commands use build_blocking_http_client.
#include <functional>
#include <string>

#include "device/http_client.hpp"
#include "support/result.hpp"
#include "types/command.hpp"

namespace qlm {

// Sends one local file as the single "file" part of a multipart POST to `remote_url`.
// Answers the text "success" or an error text.
Result<std::string>
upload_file_worker(const AppHandle& app, const std::string& local_path,
                   const std::string& remote_url, const std::string& token,
                   const std::string& fingerprint,
                   const ClientFactory& make_client = build_blocking_http_client);

// Re-creates the local folder tree under `remote_parent_folder` on the device at `remote_ip`.
Result<void> upload_folder_worker(const AppHandle& app, const std::string& local_path,
                                  const std::string& remote_ip, const std::string& token,
                                  const std::string& remote_parent_folder,
                                  const std::string& fingerprint,
                                  const ClientFactory& make_client = build_blocking_http_client);

} // namespace qlm
