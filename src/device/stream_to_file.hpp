#pragma once
// The body of a device answer streamed to a local file, chunk by chunk, with the command's
// progress: the one way both downloads write what the device sends.
#include <cstdint>
#include <functional>
#include <string>

#include "device/http_client.hpp"
#include "support/result.hpp"
#include "types/command.hpp"

namespace qlm {

// Progress over one command: bytes written against the total that the device stated.
struct ProgressTally {
  const AppHandle& app;
  std::uint64_t expected = 0;
  std::uint64_t written = 0;
  void add(std::size_t n);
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
Result<BodyOutcome> stream_to_file(HttpClient& client, const HttpRequest& request,
                                   const std::string& target, ProgressTally& tally,
                                   RefusedBody refused_body, ProgressTotal total,
                                   const std::function<Result<void>(const HttpHead&)>& before_file);

} // namespace qlm
