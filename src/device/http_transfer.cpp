// The libcurl transfer callbacks of the client.
#include "device/http_transfer.hpp"

#include <algorithm>

#include <openssl/ssl.h>

#include "device/pinned_verifier.hpp"
#include "platform/memory.hpp"
#include "support/json_write.hpp"
#include "support/text.hpp"

namespace qlm::transfer {

namespace {

// A caller's handler, asked whether the transfer goes on. A throw counts as "stop": nothing may
// be thrown through libcurl's C frames.
template <class Handler> bool goes_on(Handler&& handler) {
  try {
    return handler();
  } catch (...) {
    return false;
  }
}

std::uint64_t elapsed_ms(Clock::time_point since, Clock::time_point now) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

// The escaping body back to the bytes as received, which the rest of the answer is then
// appended to as they come.
void stop_escaping(Transfer& t) {
  std::string& body = *t.body;
  json_string_detail::unescape_in_place(body, 1);
  body.erase(0, 1);
  t.escaping = false;
}

// Adds a chunk to an escaping body, escaped, while the room made from the stated length holds
// it (one byte kept for the closing quote). False when it does not: the body is then raw again
// and the chunk still to be added.
bool escape_chunk(Transfer& t, std::string_view chunk) {
  namespace d = json_string_detail;
  std::string& body = *t.body;
  bool ascii = true;
  const std::size_t added = d::escape_growth_of_bytes(chunk, ascii);
  const std::size_t at = body.size();
  if (at + chunk.size() + added + 1 > body.capacity()) {
    stop_escaping(t);
    return false;
  }
  body.resize(at + chunk.size() + added);
  d::write_escaped(chunk.data(), chunk.size(), body.data() + at);
  // Escapes are ASCII and stand for ASCII, so the escaped bytes are valid UTF-8 exactly when the
  // received ones are. Checked while they are at hand, up to a character the chunk's end cut.
  if (ascii && t.utf8_checked == at) {
    t.utf8_checked = body.size();
    return true;
  }
  const std::string_view unchecked =
      utf8_without_cut_end(std::string_view(body).substr(t.utf8_checked));
  if (!is_valid_utf8(unchecked)) {
    stop_escaping(t);
    return true;
  }
  t.utf8_checked += unchecked.size();
  return true;
}

} // namespace

bool finish_json_string(Transfer& t) {
  std::string& body = *t.body;
  const std::string_view text = std::string_view(body).substr(1);
  // A mark at the start changes the text (stripped, or another encoding named): not this form.
  const bool marked = text.starts_with("\xEF\xBB\xBF") || text.starts_with("\xFF\xFE") ||
                      text.starts_with("\xFE\xFF");
  if (marked || !is_valid_utf8(std::string_view(body).substr(t.utf8_checked))) {
    stop_escaping(t);
    return false;
  }
  body.push_back('"');
  t.escaping = false;
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  size_t n = size * count;
  if (t->head_done)
    return n; // trailers
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: an interim answer (100 Continue) may have come before it.
    t->head = HttpHead{};
    std::size_t sp = line.find(' ');
    int status = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
    }
    t->head.status = status;
    return n;
  }
  if (trim_header_field(line).empty()) {
    if (t->head.status >= 100 && t->head.status < 200 && t->head.status != 101)
      return n;
    t->head_done = true;
    t->last_body_byte = Clock::now();
    if (t->mode == Mode::whole && t->head.success() && t->head.content_length) {
      // A stated length past the limit fails before a byte of the body is read; one within it
      // is room made once, instead of growing the body chunk by chunk.
      if (*t->head.content_length > t->limits->whole_answer_limit_bytes) {
        t->abort = Abort::too_large;
        return 0;
      }
      try {
        // With a quarter more: a text answer is escaped in this room into the command's
        // answer, so a large one never stands beside a copy. Room not written is only address
        // space.
        const auto length = static_cast<std::size_t>(*t->head.content_length);
        t->body->reserve(length + length / 4 + 16);
        // Large pages over the stated length only: the room past it, written only by the
        // escapes, is taken page by page as they need it.
        platform::advise_large_pages(t->body->data(), length);
        if (t->json_string_wanted && names_utf8(t->head.content_type)) {
          t->body->push_back('"');
          t->escaping = true;
          t->utf8_checked = 1;
        }
      } catch (...) {
        t->abort = Abort::read_error;
        return 0;
      }
    }
    if (t->mode == Mode::stream && t->on_head && *t->on_head) {
      if (!goes_on([t] { return (*t->on_head)(t->head); })) {
        t->abort = Abort::handler;
        return 0;
      }
    }
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return n;
  std::string_view name = trim_header_field(line.substr(0, colon));
  std::string_view value = trim_header_field(line.substr(colon + 1));
  if (equals_ignoring_ascii_case(name, "content-length")) {
    if (!value.empty() &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        value.size() <= 19) {
      std::uint64_t v = 0;
      for (char c : value)
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      t->head.content_length = v;
    }
  } else if (equals_ignoring_ascii_case(name, "content-type")) {
    t->head.content_type = std::string(value);
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  size_t n = size * count;
  t->last_body_byte = Clock::now();
  if (t->mode == Mode::whole) {
    std::string& body = *t->body;
    try {
      if (!t->head.success()) {
        if (keep_refused_body(body, std::string_view(data, n)))
          return n;
        t->extent = BodyExtent::truncated;
        t->abort = Abort::refused_body_cut;
        return 0;
      }
      const std::uint64_t limit = t->limits->whole_answer_limit_bytes;
      if (t->received + n > limit) {
        t->abort = Abort::too_large;
        return 0;
      }
      t->received += n;
      if (t->escaping && escape_chunk(*t, std::string_view(data, n)))
        return n;
      if (body.capacity() < body.size() + n) {
        // Doubling as append would, but never past the limit: the body's memory stays within
        // the limit even while it grows.
        const std::uint64_t wanted = std::max<std::uint64_t>(2 * body.capacity(), body.size() + n);
        body.reserve(static_cast<std::size_t>(std::min(wanted, limit)));
        platform::advise_large_pages(body.data(), body.capacity());
      }
      body.append(data, n);
    } catch (...) {
      t->abort = Abort::read_error;
      return 0;
    }
    return n;
  }
  if (!goes_on([&] { return !*t->on_chunk || (*t->on_chunk)(std::string_view(data, n)); })) {
    t->abort = Abort::handler;
    return 0;
  }
  return n;
}

int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(arg);
  const auto now = Clock::now();
  const ClientLimits& limits = *t->limits;
  if (t->mode == Mode::stream) {
    if (!t->head_done && limits.deadline_ms > 0 &&
        elapsed_ms(t->start, now) >= limits.deadline_ms) {
      t->abort = Abort::head_timeout;
      return 1;
    }
    if (t->head_done && limits.body_stall_ms > 0 &&
        elapsed_ms(t->last_body_byte, now) >= limits.body_stall_ms) {
      t->abort = Abort::body_stall;
      return 1;
    }
  }
  if (t->form == ClientForm::blocking && !t->head_done && limits.upload_stall_ms > 0) {
    if (!t->sending) {
      // The body clock starts once the connection stands and the request is going out.
      curl_off_t pretransfer = 0;
      if (curl_easy_getinfo(t->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
          pretransfer > 0) {
        t->sending = true;
        t->last_ul = ulnow;
        t->last_ul_change = now;
      }
    } else if (ulnow != t->last_ul) {
      t->last_ul = ulnow;
      t->last_ul_change = now;
    } else if (ultotal > 0 && ulnow < ultotal &&
               elapsed_ms(t->last_ul_change, now) >= limits.upload_stall_ms) {
      t->abort = Abort::upload_stall;
      return 1;
    }
  }
  return 0;
}

size_t on_part_read(char* buffer, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  const UploadPart& part = *t->part;
  std::uint64_t remaining = part.length - t->part_sent;
  if (remaining == 0)
    return 0;
  size_t max = static_cast<size_t>(std::min<std::uint64_t>(remaining, size * count));
  Result<std::size_t> got = err("");
  try {
    got = part.read ? part.read(buffer, max) : Result<std::size_t>(err("no reader"));
  } catch (...) {
    got = err("reader failed");
  }
  // A reader that ends early or overruns would make the declared length a lie.
  if (!got || *got == 0 || *got > max) {
    t->abort = Abort::read_error;
    return CURL_READFUNC_ABORT;
  }
  t->part_sent += *got;
  return *got;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* arg) {
  install_pin_check(static_cast<SSL_CTX*>(ssl_ctx), static_cast<PinCheck*>(arg));
  return CURLE_OK;
}

} // namespace qlm::transfer
