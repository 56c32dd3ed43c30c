/*
 * Declares the argument records for the API request, upload and download commands, the free
 * functions the modules define, and a Handlers record whose slots have the same signatures.
 * Callers go through a Handlers value, so any slot can hold another callable with a matching
 * signature. real_handlers fills the slots with the free functions.
 */
#pragma once
// The ten command handlers, their argument records, and the seam through which the dispatcher
// reaches them (tests put doubles in it; `real_handlers()` wires the real ones).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/records.hpp"
#include "lib/command.hpp"
#include "support/result.hpp"

namespace qlm {

// Only method and url must be present. The token, body and fingerprint may be absent, while the
// upload and download records below require a token.
struct ApiRequestArgs {
  std::string method;
  std::string url;
  std::optional<std::string> token;
  std::optional<std::string> body_json;
  std::optional<std::string> cert_fingerprint;
};

struct UploadFileArgs {
  std::string local_path;
  std::string remote_url;
  std::string token;
  std::string remote_folder;
  std::optional<std::string> cert_fingerprint;
};

// Unlike UploadFileArgs, which names a full remote_url, the folder upload names its target by
// remote_ip plus a parent folder.
struct UploadFolderArgs {
  std::string local_path;
  std::string remote_ip;
  std::string token;
  std::string remote_parent_folder;
  std::optional<std::string> cert_fingerprint;
};

struct DownloadFileArgs {
  std::string remote_url;
  std::string token;
  std::string local_path;
  std::optional<std::string> cert_fingerprint;
};

// Like the folder upload, the folder download takes a remote_ip rather than a full URL, together
// with the remote path and a local parent folder.
struct DownloadFolderArgs {
  std::string remote_path;
  std::string local_parent_path;
  std::string token;
  std::string remote_ip;
  std::optional<std::string> cert_fingerprint;
};

// The real handlers, each defined by its own module.
std::vector<std::string> get_system_roots();
std::vector<DiscoveredDevice> discover_devices(std::uint64_t timeout_ms);
Result<std::vector<PairedDeviceConfig>> load_paired_devices(const AppHandle& app);
Result<void> save_paired_devices(const AppHandle& app, const std::vector<PairedDeviceConfig>& devices);
Result<std::vector<LocalFileEntry>> list_local_directory(const std::string& path_str);
Result<std::string> qlm_api_request(const ApiRequestArgs& args);
Result<std::string> upload_file_to_android(const AppHandle& app, const UploadFileArgs& args);
Result<void> upload_folder_to_android(const AppHandle& app, const UploadFolderArgs& args);
Result<void> download_file_from_android(const AppHandle& app, const DownloadFileArgs& args);
Result<void> download_folder_from_android(const AppHandle& app, const DownloadFolderArgs& args);

// Each slot mirrors the free function declared above with the same name. A default-constructed
// Handlers has empty slots, and calling an empty std::function throws std::bad_function_call, so
// every slot that gets called must be set.
struct Handlers {
  std::function<std::vector<std::string>()> get_system_roots;
  std::function<std::vector<DiscoveredDevice>(std::uint64_t)> discover_devices;
  std::function<Result<std::vector<PairedDeviceConfig>>(const AppHandle&)> load_paired_devices;
  std::function<Result<void>(const AppHandle&, const std::vector<PairedDeviceConfig>&)>
      save_paired_devices;
  std::function<Result<std::vector<LocalFileEntry>>(const std::string&)> list_local_directory;
  std::function<Result<std::string>(const ApiRequestArgs&)> qlm_api_request;
  std::function<Result<std::string>(const AppHandle&, const UploadFileArgs&)> upload_file_to_android;
  std::function<Result<void>(const AppHandle&, const UploadFolderArgs&)> upload_folder_to_android;
  std::function<Result<void>(const AppHandle&, const DownloadFileArgs&)> download_file_from_android;
  std::function<Result<void>(const AppHandle&, const DownloadFolderArgs&)>
      download_folder_from_android;
};

// Returns a fresh record with all ten slots set.
Handlers real_handlers();

} // namespace qlm
