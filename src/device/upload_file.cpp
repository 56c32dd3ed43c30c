// upload_file_to_android: one local file, streamed through ProgressReader on the blocking pool.
#include "device/upload_file.hpp"

#include <filesystem>
#include <utility>

#include "device/progress_reader.hpp"
#include "device/upload_part.hpp"
#include "local/path_check.hpp"
#include "platform/file_system.hpp"
#include "runtime/runtime.hpp"
#include "support/text.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {

// Trailing '/' or '\' are dropped, though one character always stays, and then the last path
// element is taken; for example "/data/a.txt/" gives "a.txt", while "///" shrinks to "/", which is
// its own root and so gives "file.bin".
std::string upload_file_name(const std::string& local_path) {
  std::string s = local_path;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\'))
    s.pop_back();
  fs::path p(s);
  if (p == p.root_path())
    return "file.bin";
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "/")
    return "file.bin";
  return utf8_lossy(name);
}

} // namespace

Result<std::string> upload_file_with(const AppHandle& app, const UploadFileArgs& args,
                                     const ClientFactory& make_client) {
  const std::string& local_path = args.local_path;
  // Only an unreadable path is refused here; any other kind goes on to open_for_upload, which
  // decides whether it can be read as a file.
  QLM_TRY(validate_path(local_path));
  QLM_TRY_ASSIGN(const auto kind, platform::path_kind(local_path));
  if (kind == platform::PathKind::unreadable)
    return err("Local file does not exist");
  std::string file_name = upload_file_name(local_path);

  // The reader's total is the opened file's own size and its counter is fresh, so this upload's
  // progress runs from zero to that one file's length.
  QLM_TRY_ASSIGN(auto opened, open_for_upload(local_path));
  ProgressReader reader(app, make_progress_counter(), std::move(opened.file), opened.size);

  // Without a fingerprint the factory gets an empty text.
  QLM_TRY_ASSIGN(auto client, make_client(args.cert_fingerprint.value_or("")));

  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = args.remote_url;
  request.bearer(args.token);
  QLM_TRY_ASSIGN(const auto answer,
                 client.send_multipart(request, single_part(reader, file_name, opened.size)));
  // A non-success status fails with the status and the device's body text, so no final progress
  // event is sent.
  if (!answer.head.success())
    return err("Upload failed: status " + status_display(answer.head.status) + " - " +
               answer.text());
  // Sent only after the device accepted the file, so 100 always marks a finished upload.
  emit_progress(app, 100);
  return std::string("success");
}

Result<std::string> upload_file_to_android(const AppHandle& app, const UploadFileArgs& args) {
  // The dispatcher already runs this command on the blocking pool (no task thread waits for it).
  return runtime::run_as_task("upload_file_worker", [&] {
    return upload_file_with(app, args, build_blocking_http_client);
  });
}

} // namespace qlm
