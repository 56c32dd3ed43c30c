// Bodies are streamed to disk chunk by chunk; the client's deadline covers only connecting and
// the wait for each answer head, so a large body is never cut off while it keeps arriving.
#include "device/stream_to_file.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "device/progress_reader.hpp"
#include "platform/file.hpp"

namespace qlm {
namespace {

// The device's bytes arrive a TLS record at a time (8-16 KiB): written as they come, a 1 GiB
// download is some 130,000 writes. Gathered into writes of this size it is about a thousand, and
// the transfer thread needs a fifth less processor time, which the window's threads can use.
constexpr std::size_t kWriteGatherBytes = std::size_t{1} << 20;

// What has arrived but is not yet in the file; every path out of the stream passes through
// flush(), so the file holds whatever arrived, as it would with a write per chunk.
class GatheredWrites {
public:
  explicit GatheredWrites(platform::File& file) : file_(file) {}
  // A small file of a folder download takes no more room than it needs.
  void expect(std::optional<std::uint64_t> length) {
    pending_.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(length.value_or(kWriteGatherBytes), kWriteGatherBytes)));
  }
  Result<void> add(std::string_view chunk) {
    if (pending_.size() + chunk.size() > kWriteGatherBytes)
      QLM_TRY(flush());
    if (chunk.size() >= kWriteGatherBytes)
      return file_.write(chunk);
    pending_.append(chunk);
    return {};
  }
  Result<void> flush() {
    if (pending_.empty())
      return {};
    auto written = file_.write(pending_);
    pending_.clear();
    return written;
  }

private:
  platform::File& file_;
  std::string pending_;
};

} // namespace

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
  GatheredWrites gathered(file);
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
    gathered.expect(head.content_length);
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
    if (auto ok = gathered.add(chunk); !ok) {
      failure = Error{ok.error()};
      return false;
    }
    tally.add(chunk.size());
    return true;
  };

  auto streamed = client.stream(request, on_head, on_chunk);
  // Before any failure is looked at: a body that broke off leaves in the file what arrived.
  if (auto flushed = gathered.flush(); !flushed && !failure)
    failure = Error{flushed.error()};
  if (failure)
    return *failure;
  QLM_TRY(streamed);
  // The last write may fail only here (a full disk on a network file system).
  QLM_TRY(file.close());
  return outcome;
}

} // namespace qlm
