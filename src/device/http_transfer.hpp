#pragma once
// One request's state while libcurl runs it, and the callbacks through which libcurl hands over
// the answer's head and body and asks whether to go on: the client's time and size rules are
// applied here, chunk by chunk.
#include <chrono>
#include <cstdint>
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

size_t on_header(char* data, size_t size, size_t count, void* arg);
size_t on_body(char* data, size_t size, size_t count, void* arg);
int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow);
size_t on_part_read(char* buffer, size_t size, size_t count, void* arg);
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* arg);

} // namespace qlm::transfer
