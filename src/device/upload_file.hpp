#pragma once
// The command that sends one local file into a device folder.
#include <optional>
#include <string>

#include "device/http_client.hpp"
#include "support/result.hpp"
#include "types/arguments.hpp"
#include "types/command.hpp"

namespace qlm {

struct UploadFileArgs {
  std::string local_path;
  std::string remote_url;
  std::string token;
  std::string remote_folder;
  std::optional<std::string> cert_fingerprint;

  static Result<UploadFileArgs> read(const Arguments& a) {
    UploadFileArgs r;
    QLM_TRY_ASSIGN(r.local_path, a.text("localPath"));
    QLM_TRY_ASSIGN(r.remote_url, a.text("remoteUrl"));
    QLM_TRY_ASSIGN(r.token, a.text("token"));
    QLM_TRY_ASSIGN(r.remote_folder, a.text("remoteFolder"));
    QLM_TRY_ASSIGN(r.cert_fingerprint, a.optional_text("certFingerprint"));
    return r;
  }
};

// Answers the device's text "success" or an error text; progress goes out as events.
Result<std::string> upload_file_to_android(const AppHandle& app, const UploadFileArgs& args);

// The command's work with the client factory passed in, so that tests can shorten the client's
// time limits; the command runs it as a task with build_blocking_http_client. Sends the local
// file as the single "file" part of a multipart POST to the remote URL.
Result<std::string> upload_file_with(const AppHandle& app, const UploadFileArgs& args,
                                     const ClientFactory& make_client);

} // namespace qlm
