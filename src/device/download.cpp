// Downloads: one file from a URL the page composed, or a whole remote folder tree. Bodies are
// streamed to disk chunk by chunk; the client's deadline covers only connecting and the wait
// for each answer head, so a large body is never cut off while it keeps arriving.
#include "device/download.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "local/path_check.hpp"
#include "device/progress_reader.hpp"
#include "device/remote_walk.hpp"
#include "platform/file_system.hpp"
#include "support/json_write.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {

// One local file being written: created (or truncated) on open, closed on every way out, and
// left holding whatever arrived when the body breaks off.
class LocalSink {
public:
  LocalSink() = default;
  LocalSink(const LocalSink&) = delete;
  LocalSink& operator=(const LocalSink&) = delete;
  ~LocalSink() { (void)close(); }

  Result<void> open(const fs::path& path) {
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
      return err(platform::os_error_text(errno ? errno : EIO));
    // Each chunk goes to the file before the next is read; stdio's buffer would only add a copy.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return {};
  }

  Result<void> write(std::string_view chunk) {
    while (!chunk.empty()) {
      errno = 0;
      std::size_t n = std::fwrite(chunk.data(), 1, chunk.size(), file_);
      if (n == 0) {
        int e = errno;
        std::clearerr(file_);
        if (e == EINTR)
          continue;
        if (e == 0)
          return err("failed to write whole buffer");
        return err(platform::os_error_text(e));
      }
      chunk.remove_prefix(n);
    }
    return {};
  }

  Result<void> close() {
    if (!file_)
      return {};
    int rc = std::fclose(file_);
    file_ = nullptr;
    if (rc != 0)
      return err(platform::os_error_text(errno ? errno : EIO));
    return {};
  }

private:
  std::FILE* file_ = nullptr;
};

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
  std::string refused_body; // the answer body of a status outside 200-299, when it is kept
};

// Streams a GET into `target` once its head says 200-299. Before the file is opened,
// `before_file` may refuse the answer (its error is the command's). A refused status leaves
// the file untouched; its body is kept only when `keep_refused_body` is set.
Result<BodyOutcome>
stream_to_file(HttpClient& client, const HttpRequest& request, const fs::path& target,
               ProgressTally& tally, bool keep_refused_body, bool set_expected_from_head,
               const std::function<Result<void>(const HttpHead&)>& before_file) {
  LocalSink sink;
  BodyOutcome outcome;
  std::optional<Error> failure;
  bool writing = false;

  auto on_head = [&](const HttpHead& head) {
    outcome.head = head;
    if (set_expected_from_head)
      tally.expected = head.content_length.value_or(0);
    if (before_file) {
      if (auto ok = before_file(head); !ok) {
        failure = Error{ok.error()};
        return false;
      }
    }
    if (!head.success())
      return keep_refused_body;
    if (auto ok = sink.open(target); !ok) {
      failure = Error{ok.error()};
      return false;
    }
    writing = true;
    return true;
  };
  auto on_chunk = [&](std::string_view chunk) {
    if (!writing) {
      outcome.refused_body.append(chunk);
      return true;
    }
    if (auto ok = sink.write(chunk); !ok) {
      failure = Error{ok.error()};
      return false;
    }
    tally.add(chunk.size());
    return true;
  };

  auto streamed = client.stream(request, on_head, on_chunk);
  if (failure)
    return *failure;
  if (!streamed)
    return err(streamed.error());
  if (auto closed = sink.close(); !closed)
    return err(closed.error());
  return outcome;
}

std::string decoded_text(const HttpHead& head, std::string body) {
  HttpResponse response;
  response.head = head;
  response.body = std::move(body);
  return response.text();
}

} // namespace

Result<void> download_file_with(const AppHandle& app, const DownloadFileArgs& args,
                                const ClientFactory& make_client) {
  auto client = make_client(args.cert_fingerprint.value_or(""));
  if (!client)
    return err(client.error());

  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = args.remote_url;
  request.bearer(args.token);

  const fs::path target(args.local_path);
  ProgressTally tally{app};
  auto check_target = [&](const HttpHead& head) -> Result<void> {
    if (auto ok = validate_path(args.local_path); !ok)
      return ok;
    if (!head.success())
      return {}; // refused: nothing local is made, not even the folders
    if (target.has_parent_path()) {
      std::error_code ec;
      // A failure here shows up as the file's own creation error right after.
      fs::create_directories(target.parent_path(), ec);
    }
    return {};
  };
  auto outcome = stream_to_file(*client, request, target, tally, /*keep_refused_body=*/true,
                                /*set_expected_from_head=*/true, check_target);
  if (!outcome)
    return err(outcome.error());
  if (!outcome->head.success())
    return err("Download failed: status " + status_display(outcome->head.status) + " - " +
               decoded_text(outcome->head, std::move(outcome->refused_body)));
  emit_progress(app, 100);
  return {};
}

Result<void> download_folder_with(const AppHandle& app, const DownloadFolderArgs& args,
                                  const ClientFactory& make_client) {
  auto client = make_client(args.cert_fingerprint.value_or(""));
  if (!client)
    return err(client.error());

  std::vector<RemoteFileEntry> entries;
  if (auto walked =
          collect_remote_files(*client, args.remote_ip, args.token, args.remote_path, entries);
      !walked)
    return walked;

  ProgressTally tally{app};
  for (const auto& e : entries)
    tally.expected += e.size;

  if (auto ok = validate_path(args.local_parent_path); !ok)
    return ok;
  const std::string folder_name = remote_folder_name(args.remote_path);
  if (!stays_inside(folder_name))
    return err("Refusing to download " + args.remote_path +
               ": its folder name would lead outside " + args.local_parent_path);
  const fs::path target = folder_name.empty() ? fs::path(args.local_parent_path)
                                              : fs::path(args.local_parent_path) / folder_name;
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec)
    return err(platform::os_error_text(ec));

  std::size_t files = 0, skipped_files = 0, skipped_folders = 0;
  for (const auto& entry : entries) {
    if (!entry.is_dir)
      ++files;
    const std::string relative = remote_relative_path(args.remote_path, entry);
    if (!stays_inside(relative)) {
      ++(entry.is_dir ? skipped_folders : skipped_files);
      continue;
    }
    const fs::path local = target / relative;
    if (entry.is_dir) {
      fs::create_directories(local, ec);
      if (ec)
        return err(platform::os_error_text(ec));
      continue;
    }
    if (local.has_parent_path()) {
      fs::create_directories(local.parent_path(), ec);
      if (ec)
        return err(platform::os_error_text(ec));
    }

    Json ticket_body = Json::object();
    ticket_body["path"] = entry.path;
    HttpRequest ticket_request;
    ticket_request.method = HttpMethod::Post;
    ticket_request.url = "https://" + args.remote_ip + "/api/download-ticket";
    ticket_request.bearer(args.token);
    ticket_request.json(to_compact_json(ticket_body));
    auto ticket_answer = client->send(ticket_request);
    if (!ticket_answer)
      return err(ticket_answer.error());
    if (!ticket_answer->head.success()) {
      ++skipped_files;
      continue;
    }
    std::string ticket;
    try {
      auto doc = nlohmann::json::parse(ticket_answer->text());
      if (doc.is_object()) {
        auto t = doc.find("ticket");
        if (t != doc.end() && t->is_string())
          ticket = t->get<std::string>();
      }
    } catch (const nlohmann::json::exception& e) {
      std::string text = e.what();
      auto close = text.find("] ");
      if (!text.empty() && text.front() == '[' && close != std::string::npos)
        text.erase(0, close + 2);
      return err(text);
    }

    HttpRequest body_request;
    body_request.method = HttpMethod::Get;
    body_request.url = "https://" + args.remote_ip + "/api/download";
    body_request.query = {{"ticket", ticket}, {"path", entry.path}};
    body_request.bearer(args.token);
    auto outcome = stream_to_file(*client, body_request, local, tally, /*keep_refused_body=*/false,
                                  /*set_expected_from_head=*/false, nullptr);
    if (!outcome)
      return err(outcome.error());
    if (!outcome->head.success())
      ++skipped_files;
  }

  if (skipped_files + skipped_folders > 0) {
    std::string text = "Download incomplete: " + std::to_string(skipped_files) + " of " +
                       std::to_string(files) + " files were skipped";
    if (skipped_folders > 0)
      text += " (and " + std::to_string(skipped_folders) + " folders)";
    return err(text);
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
