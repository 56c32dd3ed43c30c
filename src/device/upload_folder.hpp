#pragma once
// The command that re-creates a local folder tree inside a device folder.
#include <optional>
#include <string>

#include "device/http_client.hpp"
#include "support/result.hpp"
#include "types/arguments.hpp"
#include "types/command.hpp"

namespace qlm {

struct UploadFolderArgs {
  std::string local_path;
  std::string remote_ip;
  std::string token;
  std::string remote_parent_folder;
  std::optional<std::string> cert_fingerprint;

  static Result<UploadFolderArgs> read(const Arguments& a) {
    UploadFolderArgs r;
    QLM_TRY_ASSIGN(r.local_path, a.text("localPath"));
    QLM_TRY_ASSIGN(r.remote_ip, a.text("remoteIp"));
    QLM_TRY_ASSIGN(r.token, a.text("token"));
    QLM_TRY_ASSIGN(r.remote_parent_folder, a.text("remoteParentFolder"));
    QLM_TRY_ASSIGN(r.cert_fingerprint, a.optional_text("certFingerprint"));
    return r;
  }
};

Result<void> upload_folder_to_android(const AppHandle& app, const UploadFolderArgs& args);

// The command's work with the client factory passed in, so that tests can shorten the client's
// time limits; the command runs it as a task with build_blocking_http_client.
Result<void> upload_folder_with(const AppHandle& app, const UploadFolderArgs& args,
                                const ClientFactory& make_client);

} // namespace qlm
