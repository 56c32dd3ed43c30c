// upload_folder_to_android: a local folder tree re-created inside a device folder, each file
// streamed through ProgressReader on the blocking pool.
#include "device/upload_folder.hpp"

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "device/device_endpoints.hpp"
#include "device/progress_reader.hpp"
#include "device/upload_part.hpp"
#include "local/local_walk.hpp"
#include "local/path_check.hpp"
#include "platform/file_system.hpp"
#include "runtime/runtime.hpp"
#include "support/url.hpp"
#include "types/records.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {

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

Result<void> upload_folder_with(const AppHandle& app, const UploadFolderArgs& args,
                                const ClientFactory& make_client) {
  const std::string& local_path = args.local_path;
  const std::string& remote_ip = args.remote_ip;
  const std::string& token = args.token;
  const std::string& remote_parent_folder = args.remote_parent_folder;
  QLM_TRY(validate_path(local_path));
  QLM_TRY_ASSIGN(const auto kind, platform::path_kind(local_path));
  if (kind != platform::PathKind::directory)
    return err("Local folder does not exist or is not a directory");

  QLM_TRY_ASSIGN(const fs::path folder, uploaded_folder(local_path));
  std::vector<FolderUploadItem> items;
  QLM_TRY(collect_local_files(folder, upload_walk_base(folder), items));

  std::uint64_t total_size = 0;
  for (const auto& item : items)
    total_size += item.size;
  ProgressCounter all_done = make_progress_counter();

  // Before any client: the URLs of an address that names no host take theirs from the path, and
  // the token would go wherever that name resolves.
  QLM_TRY(check_url_authority(remote_ip));
  QLM_TRY_ASSIGN(auto client, make_client(args.cert_fingerprint.value_or("")));

  std::set<std::string> created_folders;
  for (const auto& item : items) {
    std::vector<std::string> parts = split_slash(item.relative_path);
    const std::string file_name = parts.back();
    parts.pop_back();

    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string parent = i == 0 ? remote_parent_folder : remote_parent_folder + "/" + key;
      key = i == 0 ? parts[0] : key + "/" + parts[i];
      if (!created_folders.insert(key).second)
        continue;
      // The folder may already exist; whatever the device says, the uploads into it are tried.
      (void)client.send(mkdir_request(remote_ip, token, parts[i], parent));
    }
    const std::string remote_folder =
        parts.empty() ? remote_parent_folder : remote_parent_folder + "/" + key;

    QLM_TRY_ASSIGN(auto opened, open_for_upload(item.local_path.string()));
    ProgressReader reader(app, all_done, std::move(opened.file), total_size);

    QLM_TRY_ASSIGN(const auto answer,
                   client.send_multipart(upload_request(remote_ip, token, remote_folder, file_name),
                                         single_part(reader, file_name, item.size)));
    if (!answer.head.success())
      return err("Upload failed for " + file_name + ": " + answer.text());
  }
  emit_progress(app, 100);
  return {};
}

Result<void> upload_folder_to_android(const AppHandle& app, const UploadFolderArgs& args) {
  // The dispatcher already runs this command on the blocking pool (no task thread waits for it).
  return runtime::run_as_task("upload_folder_worker", [&] {
    return upload_folder_with(app, args, build_blocking_http_client);
  });
}

} // namespace qlm
