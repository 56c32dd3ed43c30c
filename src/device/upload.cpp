// Uploads: one file, or a whole folder tree, streamed through ProgressReader on the blocking
// pool.
#include "device/upload.hpp"

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "device/progress_reader.hpp"
#include "device/upload_file.hpp"
#include "device/upload_folder.hpp"
#include "local/local_walk.hpp"
#include "local/path_check.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "runtime/runtime.hpp"
#include "support/json_write.hpp"
#include "support/text.hpp"
#include "support/url.hpp"
#include "types/records.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {

// The length travels with the handle it was measured on, for the multipart length and the progress
// total.
struct OpenedFile {
  platform::File file;
  std::uint64_t size = 0;
};

// Opens a file for reading (a folder is refused there) and takes its length from the opened
// file, so the length sent is that of the very file that is read.
Result<OpenedFile> open_for_upload(const std::string& path) {
  QLM_TRY_ASSIGN(auto file, platform::File::open(path, platform::OpenMode::read));
  QLM_TRY_ASSIGN(const std::uint64_t size, file.size());
  return OpenedFile{std::move(file), size};
}

std::string upload_file_name(const std::string& local_path) {
  std::string s = local_path;
  // At least one character stays, so "/" remains "/" while "dir/" and "dir\" become "dir".
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\'))
    s.pop_back();
  fs::path p(s);
  // A path that is only a root, such as "/", has no file name of its own and uploads as file.bin.
  if (p == p.root_path())
    return "file.bin";
  std::string name = p.filename().string();
  // filename() gives "." for a path such as "a/.", which would name no file either.
  if (name.empty() || name == "." || name == "/")
    return "file.bin";
  return platform::utf8_lossy(name);
}

MultipartForm single_part(ProgressReader& reader, std::string file_name, std::uint64_t length) {
  MultipartForm form;
  form.file.name = "file";
  form.file.file_name = std::move(file_name);
  form.file.content_type = "application/octet-stream";
  form.file.length = length;
  // The callback holds `reader` by reference, so the reader must outlive the send; both callers
  // keep it on the stack until send_multipart returns.
  form.file.read = [&reader](char* buffer, std::size_t max) {
    return reader.read_with_progress(std::span<char>(buffer, max));
  };
  return form;
}

// Always returns at least one part: "a/b/c.txt" gives a, b, c.txt, "a//b" gives an empty middle
// part, and "" gives one empty part.
std::vector<std::string> split_slash(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto slash = text.find('/', start);
    if (slash == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

} // namespace

Result<std::string> upload_file_worker(const AppHandle& app, const std::string& local_path,
                                       const std::string& remote_url, const std::string& token,
                                       const std::string& fingerprint,
                                       const ClientFactory& make_client) {
  QLM_TRY(validate_path(local_path));
  QLM_TRY_ASSIGN(const auto kind, platform::path_kind(local_path));
  // Only an unreadable path stops here; a folder passes this check and is refused when
  // open_for_upload opens it.
  if (kind == platform::PathKind::unreadable)
    return err("Local file does not exist");
  std::string file_name = upload_file_name(local_path);

  QLM_TRY_ASSIGN(auto opened, open_for_upload(local_path));
  ProgressReader reader(app, make_progress_counter(), std::move(opened.file), opened.size);

  // The client is made only after the file is open, so a file that cannot be read fails before any
  // client exists.
  QLM_TRY_ASSIGN(auto client, make_client(fingerprint));

  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = remote_url;
  request.bearer(token);
  QLM_TRY_ASSIGN(const auto answer,
                 client.send_multipart(request, single_part(reader, file_name, opened.size)));
  // When the head reports no success, the answer text goes into the error and no final 100 is
  // sent.
  if (!answer.head.success())
    return err("Upload failed: status " + status_display(answer.head.status) + " - " +
               answer.text());
  emit_progress(app, 100);
  return std::string("success");
}

Result<void> upload_folder_worker(const AppHandle& app, const std::string& local_path,
                                  const std::string& remote_ip, const std::string& token,
                                  const std::string& remote_parent_folder,
                                  const std::string& fingerprint,
                                  const ClientFactory& make_client) {
  QLM_TRY(validate_path(local_path));
  QLM_TRY_ASSIGN(const auto kind, platform::path_kind(local_path));
  if (kind != platform::PathKind::directory)
    return err("Local folder does not exist or is not a directory");

  QLM_TRY_ASSIGN(const fs::path folder, uploaded_folder(local_path));
  std::vector<FolderUploadItem> items;
  QLM_TRY(collect_local_files(folder, upload_walk_base(folder), items));

  // Every reader below is given this sum and the shared all_done counter, so progress runs over
  // the whole folder rather than over each file.
  std::uint64_t total_size = 0;
  for (const auto& item : items)
    total_size += item.size;
  ProgressCounter all_done = make_progress_counter();

  // Before any client: the URLs of an address that names no host take theirs from the path, and
  // the token would go wherever that name resolves.
  QLM_TRY(check_url_authority(remote_ip));
  QLM_TRY_ASSIGN(auto client, make_client(fingerprint));

  // Keyed by folder path relative to remote_parent_folder, so each folder is asked for once: files
  // "a/b/x" and "a/b/y" send mkdir for "a" and "a/b" only once.
  std::set<std::string> created_folders;
  for (const auto& item : items) {
    std::vector<std::string> parts = split_slash(item.relative_path);
    const std::string file_name = parts.back();
    parts.pop_back();

    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // parent is computed from key before key grows. With remote_parent_folder "/s" and parts a,
      // b, the first step sends name "a" with path "/s", and the second sends name "b" with path
      // "/s/a".
      const std::string parent = i == 0 ? remote_parent_folder : remote_parent_folder + "/" + key;
      key = i == 0 ? parts[0] : key + "/" + parts[i];
      // A folder is marked before its request is sent, so one whose mkdir failed is not asked for
      // again for later files.
      if (!created_folders.insert(key).second)
        continue;
      Json body = Json::object();
      body["name"] = parts[i];
      body["path"] = parent;
      HttpRequest mkdir;
      mkdir.method = HttpMethod::post;
      mkdir.url = "https://" + remote_ip + "/api/mkdir";
      mkdir.bearer(token);
      mkdir.json(to_compact_json(body));
      // The folder may already exist; whatever the device says, the uploads into it are tried.
      (void)client.send(mkdir);
    }
    // A file with no folder part goes straight into remote_parent_folder, while "a/b/x" goes into
    // "/s/a/b" in the example above.
    const std::string remote_folder =
        parts.empty() ? remote_parent_folder : remote_parent_folder + "/" + key;

    // Each file is opened only when its turn comes, so one file is open at a time.
    QLM_TRY_ASSIGN(auto opened, open_for_upload(item.local_path.string()));
    ProgressReader reader(app, all_done, std::move(opened.file), total_size);

    HttpRequest upload;
    upload.method = HttpMethod::post;
    upload.url = "https://" + remote_ip + "/api/upload";
    upload.query = {{"path", remote_folder}, {"filename", file_name}};
    upload.bearer(token);
    QLM_TRY_ASSIGN(const auto answer,
                   client.send_multipart(upload, single_part(reader, file_name, item.size)));
    // The first refused file ends the loop, and no later file is tried.
    if (!answer.head.success())
      return err("Upload failed for " + file_name + ": " + answer.text());
  }
  emit_progress(app, 100);
  return {};
}

Result<std::string> upload_file_to_android(const AppHandle& app, const UploadFileArgs& args) {
  // The dispatcher already runs this command on the blocking pool (no task thread waits for it).
  return runtime::run_as_task("upload_file_worker", [&] {
    // A missing certificate fingerprint reaches the worker as an empty string.
    return upload_file_worker(app, args.local_path, args.remote_url, args.token,
                              args.cert_fingerprint.value_or(""));
  });
}

Result<void> upload_folder_to_android(const AppHandle& app, const UploadFolderArgs& args) {
  // The dispatcher already runs this command on the blocking pool (no task thread waits for it).
  return runtime::run_as_task("upload_folder_worker", [&] {
    return upload_folder_worker(app, args.local_path, args.remote_ip, args.token,
                                args.remote_parent_folder, args.cert_fingerprint.value_or(""));
  });
}

} // namespace qlm
