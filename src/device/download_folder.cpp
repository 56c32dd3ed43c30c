// download_folder_from_android: a whole remote folder tree into a local folder, file by file.
#include "device/download_folder.hpp"

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "device/device_endpoints.hpp"
#include "device/progress_reader.hpp"
#include "device/remote_path_rules.hpp"
#include "device/remote_walk.hpp"
#include "device/stream_to_file.hpp"
#include "local/path_check.hpp"
#include "local/path_trim.hpp"
#include "platform/file_system.hpp"
#include "support/json_reader.hpp"
#include "support/url.hpp"

namespace qlm {

namespace fs = std::filesystem;

Result<void> download_folder_with(const AppHandle& app, const DownloadFolderArgs& args,
                                  const ClientFactory& make_client) {
  // Refused before the device is asked: "/" would list the whole device for nothing.
  QLM_TRY_ASSIGN(const std::string folder_name,
                 download_folder_name(args.remote_path, args.local_parent_path));
  // Before any client: the URLs of an address that names no host take theirs from the path, and
  // the token would go wherever that name resolves.
  QLM_TRY(check_url_authority(args.remote_ip));
  QLM_TRY_ASSIGN(auto client, make_client(args.cert_fingerprint.value_or("")));

  RemoteTree tree;
  QLM_TRY(collect_remote_files(client, args.remote_ip, args.token, args.remote_path, tree));

  ProgressTally tally{app};
  tally.expected = tree.listed_bytes;

  QLM_TRY(validate_path(args.local_parent_path));
  const fs::path target = fs::path(args.local_parent_path) / folder_name;
  // The downloaded tree is the user's like any other program's new folders.
  constexpr auto kFolderAccess = platform::NewEntryAccess::usual;
  QLM_TRY(platform::create_directories(target.string(), kFolderAccess));

  // Entries are placed as for the remote path without its trailing "/": "/s/Photos//" places
  // "/s/Photos/a/b" at a/b, as "/s/Photos" does. The walk has kept only entries that land
  // inside; it has counted the others.
  const std::string remote_folder(without_trailing_slashes(args.remote_path, RootSlash::dropped));
  SkippedEntries& skipped = tree.skipped;
  QLM_TRY(tree.for_each([&](const RemoteTree::Entry& entry) -> Result<void> {
    const std::string_view relative = remote_relative_path(remote_folder, entry.path, entry.name);
    const fs::path local = target / relative;
    if (entry.is_dir)
      return platform::create_directories(local.string(), kFolderAccess);
    if (local.has_parent_path())
      QLM_TRY(platform::create_directories(local.parent_path().string(), kFolderAccess));

    const std::string remote_path(entry.path);
    QLM_TRY_ASSIGN(const auto ticket_answer,
                   client.send(download_ticket_request(args.remote_ip, args.token, remote_path)));
    if (!ticket_answer.head.success()) {
      skipped.add(entry.path, relative, false);
      return {};
    }
    std::string ticket;
    const std::string ticket_text = ticket_answer.text();
    json::WholeText whole(ticket_text);
    try {
      auto doc = json::parse_whole(whole);
      if (doc.is_object()) {
        auto t = doc.find("ticket");
        if (t != doc.end() && t->is_string())
          ticket = t->get<std::string>();
      }
    } catch (const nlohmann::json::exception& e) {
      return err(whole.error_text(e));
    }

    QLM_TRY_ASSIGN(const auto outcome,
                   stream_to_file(client,
                                  download_request(args.remote_ip, args.token, ticket, remote_path),
                                  local.string(), tally, RefusedBody::drop,
                                  ProgressTotal::already_known, nullptr));
    if (!outcome.head.success())
      skipped.add(entry.path, relative, false);
    return {};
  }));

  if (skipped.count() > 0) {
    std::string text = "Download incomplete: " + std::to_string(skipped.files()) + " of " +
                       std::to_string(tree.listed_files) + " files were skipped";
    if (skipped.folders() > 0)
      text += " (and " + std::to_string(skipped.folders()) + " folders)";
    return err(text + ": " + skipped.text());
  }
  emit_progress(app, 100);
  return {};
}

Result<void> download_folder_from_android(const AppHandle& app, const DownloadFolderArgs& args) {
  return download_folder_with(app, args, build_http_client);
}

} // namespace qlm
