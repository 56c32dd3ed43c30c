// download_file_from_android: one file from a URL the page composed.
#include "device/download_file.hpp"

#include <filesystem>
#include <utility>

#include "device/progress_reader.hpp"
#include "device/stream_to_file.hpp"
#include "local/path_check.hpp"
#include "platform/file_system.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {

std::string decoded_text(const HttpHead& head, std::string body, BodyExtent extent) {
  HttpResponse response;
  response.head = head;
  response.body = std::move(body);
  response.extent = extent;
  return response.text();
}

} // namespace

Result<void> download_file_with(const AppHandle& app, const DownloadFileArgs& args,
                                const ClientFactory& make_client) {
  QLM_TRY_ASSIGN(auto client, make_client(args.cert_fingerprint.value_or("")));

  HttpRequest request;
  request.method = HttpMethod::get;
  request.url = args.remote_url;
  request.bearer(args.token);

  const fs::path target(args.local_path);
  ProgressTally tally{app};
  // Runs once the answer head arrives, before the file is opened: an invalid local path fails the
  // command even after the device answered, and a refused status creates no folders.
  auto check_target = [&](const HttpHead& head) -> Result<void> {
    QLM_TRY(validate_path(args.local_path));
    if (!head.success())
      return {}; // refused: nothing local is made, not even the folders
    if (target.has_parent_path()) {
      // A failure here shows up as the file's own creation error right after.
      (void)platform::create_directories(target.parent_path().string(),
                                         platform::NewEntryAccess::usual);
    }
    return {};
  };
  // A refused status keeps its body for the error text; the total comes from Content-Length, so
  // without one no progress is sent until the final 100.
  QLM_TRY_ASSIGN(auto outcome,
                 stream_to_file(client, request, args.local_path, tally, RefusedBody::keep,
                                ProgressTotal::from_head, check_target));
  // The error names the status and the decoded body; a body cut at the limit ends with the
  // truncation mark.
  if (!outcome.head.success())
    return err("Download failed: status " + status_display(outcome.head.status) + " - " +
               decoded_text(outcome.head, std::move(outcome.refused_body), outcome.refused_extent));
  emit_progress(app, 100);
  return {};
}

// The command's client is async, with a 5,000 ms deadline unpinned or 10,000 ms pinned.
Result<void> download_file_from_android(const AppHandle& app, const DownloadFileArgs& args) {
  return download_file_with(app, args, build_http_client);
}

} // namespace qlm
