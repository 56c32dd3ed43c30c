// Bodies are streamed to disk chunk by chunk; the client's deadline covers only connecting and
// the wait for each answer head, so a large body is never cut off while it keeps arriving.
#include "device/stream_to_file.hpp"

#include <optional>
#include <utility>

#include "device/progress_reader.hpp"
#include "platform/file.hpp"

namespace qlm {

void ProgressTally::add(std::size_t n) {
  written += n;
  if (expected > 0)
    emit_progress(app, progress_percent(written, expected));
}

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

} // namespace qlm
