#pragma once
// The command that fetches a whole device folder tree into a local folder.
#include <optional>
#include <string>

#include "device/http_client.hpp"
#include "support/result.hpp"
#include "types/arguments.hpp"
#include "types/command.hpp"

namespace qlm {

struct DownloadFolderArgs {
  std::string remote_path;
  std::string local_parent_path;
  std::string token;
  std::string remote_ip;
  std::optional<std::string> cert_fingerprint;

  static Result<DownloadFolderArgs> read(const Arguments& a) {
    DownloadFolderArgs r;
    QLM_TRY_ASSIGN(r.remote_path, a.text("remotePath"));
    QLM_TRY_ASSIGN(r.local_parent_path, a.text("localParentPath"));
    QLM_TRY_ASSIGN(r.token, a.text("token"));
    QLM_TRY_ASSIGN(r.remote_ip, a.text("remoteIp"));
    QLM_TRY_ASSIGN(r.cert_fingerprint, a.optional_text("certFingerprint"));
    return r;
  }
};

Result<void> download_folder_from_android(const AppHandle& app, const DownloadFolderArgs& args);

// The command's work with the client factory passed in, so that tests can shorten the client's
// time limits; the command uses build_http_client.
Result<void> download_folder_with(const AppHandle& app, const DownloadFolderArgs& args,
                                  const ClientFactory& make_client);

} // namespace qlm
