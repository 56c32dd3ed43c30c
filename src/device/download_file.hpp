#pragma once
// The command that fetches one device file into a local path.
#include <optional>
#include <string>

#include "device/http_client.hpp"
#include "support/result.hpp"
#include "types/arguments.hpp"
#include "types/command.hpp"

namespace qlm {

struct DownloadFileArgs {
  std::string remote_url;
  std::string token;
  std::string local_path;
  std::optional<std::string> cert_fingerprint;

  static Result<DownloadFileArgs> read(const Arguments& a) {
    DownloadFileArgs r;
    QLM_TRY_ASSIGN(r.remote_url, a.text("remoteUrl"));
    QLM_TRY_ASSIGN(r.token, a.text("token"));
    QLM_TRY_ASSIGN(r.local_path, a.text("localPath"));
    QLM_TRY_ASSIGN(r.cert_fingerprint, a.optional_text("certFingerprint"));
    return r;
  }
};

Result<void> download_file_from_android(const AppHandle& app, const DownloadFileArgs& args);

// The command's work with the client factory passed in, so that tests can shorten the client's
// time limits; the command uses build_http_client.
Result<void> download_file_with(const AppHandle& app, const DownloadFileArgs& args,
                                const ClientFactory& make_client);

} // namespace qlm
