// Downloads: one file from a URL the page composed, or a whole remote folder tree. Bodies are
// streamed to disk chunk by chunk; the client's deadline covers only connecting and the wait
// for each answer head, so a large body is never cut off while it keeps arriving.
#include "device/download.hpp"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/progress_reader.hpp"
#include "device/remote_walk.hpp"
#include "local/path_check.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "support/json_reader.hpp"
#include "support/json_write.hpp"
#include "support/url.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {

// Progress over one command: bytes written against the total that the device stated.
struct ProgressTally {
  const AppHandle& app;
  std::uint64_t expected = 0;
  std::uint64_t written = 0;
  void add(std::size_t n) {
    written += n;
    if (expected > 0)
      emit_progress(app, progress_percent(written, expected));
  }
};

struct BodyOutcome {
  HttpHead head;
  // The answer body of a status outside 200-299, when it is kept: its first
  // kRefusedBodyLimitBytes at most, the rest left unread.
  std::string refused_body;
  BodyExtent refused_extent = BodyExtent::whole;
};

// The body of an answer outside 200-299: the single download shows it in its error, the folder
// download only counts the file as skipped.
enum class RefusedBody { keep, drop };
// Where the progress total comes from: the single download's answer head, or the folder
// listing that the caller has already added up.
enum class ProgressTotal { from_head, already_known };

// Streams a GET into `target` once its head says 200-299: the file is created (or emptied) then,
// and holds whatever arrived when the body breaks off. Before the file is opened, `before_file`
// may refuse the answer (its error is the command's). A refused status leaves the file untouched.
Result<BodyOutcome>
stream_to_file(HttpClient& client, const HttpRequest& request, const std::string& target,
               ProgressTally& tally, RefusedBody refused_body, ProgressTotal total,
               const std::function<Result<void>(const HttpHead&)>& before_file) {
  platform::File file;
  BodyOutcome outcome;
  std::optional<Error> failure;

  auto on_head = [&](const HttpHead& head) {
    outcome.head = head;
    if (total == ProgressTotal::from_head)
      tally.expected = head.content_length.value_or(0);
    if (before_file) {
      if (auto ok = before_file(head); !ok) {
        failure = Error{ok.error()};
        return false;
      }
    }
    if (!head.success())
      return refused_body == RefusedBody::keep;
    auto opened = platform::File::open(target, platform::OpenMode::write_truncate);
    if (!opened) {
      failure = Error{opened.error()};
      return false;
    }
    file = std::move(*opened);
    return true;
  };
  auto on_chunk = [&](std::string_view chunk) {
    if (!file.is_open()) {
      // A device that streams on after refusing would otherwise grow the error text for ever.
      if (keep_refused_body(outcome.refused_body, chunk))
        return true;
      outcome.refused_extent = BodyExtent::truncated;
      return false;
    }
    if (auto ok = file.write(chunk); !ok) {
      failure = Error{ok.error()};
      return false;
    }
    tally.add(chunk.size());
    return true;
  };

  auto streamed = client.stream(request, on_head, on_chunk);
  if (failure)
    return *failure;
  QLM_TRY(streamed);
  // The last write may fail only here (a full disk on a network file system).
  QLM_TRY(file.close());
  return outcome;
}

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
  QLM_TRY_ASSIGN(auto outcome,
                 stream_to_file(client, request, args.local_path, tally, RefusedBody::keep,
                                ProgressTotal::from_head, check_target));
  if (!outcome.head.success())
    return err("Download failed: status " + status_display(outcome.head.status) + " - " +
               decoded_text(outcome.head, std::move(outcome.refused_body), outcome.refused_extent));
  emit_progress(app, 100);
  return {};
}

namespace {

// The local folder the download makes below the parent: the remote folder's own name.
Result<std::string> target_folder_name(const DownloadFolderArgs& args) {
  const std::string name = remote_folder_name(without_trailing_slashes(args.remote_path));
  const std::string refusal = "Refusing to download " + shown_name(args.remote_path);
  if (name.empty() || name == ".")
    return err(refusal + ": the remote path has no folder name");
  if (!stays_inside(name))
    return err(refusal + ": its folder name would lead outside " + args.local_parent_path);
  if (has_control_character(name))
    return err(refusal + ": its folder name holds a control character");
  return name;
}

} // namespace

Result<void> download_folder_with(const AppHandle& app, const DownloadFolderArgs& args,
                                  const ClientFactory& make_client) {
  // Refused before the device is asked: "/" would list the whole device for nothing.
  QLM_TRY_ASSIGN(const std::string folder_name, target_folder_name(args));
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
  const std::string remote_folder(without_trailing_slashes(args.remote_path));
  SkippedEntries& skipped = tree.skipped;
  QLM_TRY(tree.for_each([&](const RemoteTree::Entry& entry) -> Result<void> {
    const std::string_view relative = remote_relative_path(remote_folder, entry.path, entry.name);
    const fs::path local = target / relative;
    if (entry.is_dir)
      return platform::create_directories(local.string(), kFolderAccess);
    if (local.has_parent_path())
      QLM_TRY(platform::create_directories(local.parent_path().string(), kFolderAccess));

    Json ticket_body = Json::object();
    ticket_body["path"] = std::string(entry.path);
    HttpRequest ticket_request;
    ticket_request.method = HttpMethod::post;
    ticket_request.url = "https://" + args.remote_ip + "/api/download-ticket";
    ticket_request.bearer(args.token);
    ticket_request.json(to_compact_json(ticket_body));
    QLM_TRY_ASSIGN(const auto ticket_answer, client.send(ticket_request));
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

    HttpRequest body_request;
    body_request.method = HttpMethod::get;
    body_request.url = "https://" + args.remote_ip + "/api/download";
    body_request.query = {{"ticket", ticket}, {"path", std::string(entry.path)}};
    body_request.bearer(args.token);
    QLM_TRY_ASSIGN(const auto outcome,
                   stream_to_file(client, body_request, local.string(), tally, RefusedBody::drop,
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

Result<void> download_file_from_android(const AppHandle& app, const DownloadFileArgs& args) {
  return download_file_with(app, args, build_http_client);
}

Result<void> download_folder_from_android(const AppHandle& app, const DownloadFolderArgs& args) {
  return download_folder_with(app, args, build_http_client);
}

} // namespace qlm
