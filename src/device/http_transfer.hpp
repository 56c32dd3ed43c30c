#pragma once
// One request's state while libcurl runs it, and the callbacks through which libcurl hands over
// the answer's head and body and asks whether to go on: the client's time and size rules are
// applied here, chunk by chunk.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "device/http_client.hpp"

namespace qlm::transfer {

using Clock = std::chrono::steady_clock;

enum class Mode { whole, stream };
enum class Abort {
  none,
  handler,
  head_timeout,
  body_stall,
  upload_stall,
  read_error,
  refused_body_cut, // a refused answer's body reached kRefusedBodyLimitBytes: what is kept stands
  too_large,        // a whole answer went past its limit
};

// The state of one request while libcurl runs it.
struct Transfer {
  Mode mode = Mode::whole;
  ClientForm form = ClientForm::async;
  const ClientLimits* limits = nullptr;
  CURL* easy = nullptr;

  std::string* body = nullptr;
  BodyExtent extent = BodyExtent::whole;
  std::uint64_t received = 0; // body bytes as they came: what the size limit counts
  // The caller wants the text as a JSON string (send_as_json_string). While `escaping`, the
  // body holds the opening quote and every byte so far escaped; up to `utf8_checked` it has
  // been found valid UTF-8.
  bool json_string_wanted = false;
  bool escaping = false;
  std::size_t utf8_checked = 0;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;

  HttpHead head;
  bool head_done = false;
  Abort abort = Abort::none;

  Clock::time_point start = Clock::now();
  Clock::time_point last_body_byte;
  curl_off_t last_ul = -1;
  Clock::time_point last_ul_change;
  bool sending = false;

  const UploadPart* part = nullptr;
  std::uint64_t part_sent = 0;
};

// Whether a Content-Type (or its absence) has the body read as UTF-8; a byte-order mark in the
// body still decides first.
bool names_utf8(const std::optional<std::string>& content_type);

// Ends an escaping body: with its closing quote when all of it turned out valid UTF-8 without a
// byte-order mark (true), else put back to the bytes as received (false).
bool finish_json_string(Transfer& t);

size_t on_header(char* data, size_t size, size_t count, void* arg);
size_t on_body(char* data, size_t size, size_t count, void* arg);
int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow);
size_t on_part_read(char* buffer, size_t size, size_t count, void* arg);
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* arg);

} // namespace qlm::transfer
