#include "device/http_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "device/pinned_verifier.hpp"
#include "support/charset.hpp"
#include "support/form_encoding.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace qlm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kUnpinnedDeadlineMs = 5'000;
constexpr std::uint64_t kPinnedDeadlineMs = 10'000;
constexpr long kUploadReadBytes = 512 * 1024;

bool ensure_curl_global() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

bool is_unpinned(const std::string& fingerprint) {
  return fingerprint.empty() || fingerprint == "pinned";
}

bool header_name_ok(std::string_view name) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  if (name.empty())
    return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7F && kSeparators.find(ch) == std::string_view::npos;
  });
}

// Any control byte but tab would let a value end the header line early.
bool header_value_ok(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return l(x) == l(y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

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

std::uint64_t elapsed_ms(Clock::time_point since, Clock::time_point now) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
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
  if (trim(line).empty()) {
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
      } catch (...) {
        t->abort = Abort::read_error;
        return 0;
      }
    }
    if (t->mode == Mode::stream && t->on_head && *t->on_head) {
      bool go_on = false;
      try {
        go_on = (*t->on_head)(t->head);
      } catch (...) {
        go_on = false;
      }
      if (!go_on) {
        t->abort = Abort::handler;
        return 0;
      }
    }
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return n;
  std::string_view name = trim(line.substr(0, colon));
  std::string_view value = trim(line.substr(colon + 1));
  if (iequals(name, "content-length")) {
    if (!value.empty() &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        value.size() <= 19) {
      std::uint64_t v = 0;
      for (char c : value)
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      t->head.content_length = v;
    }
  } else if (iequals(name, "content-type")) {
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
      if (body.size() + n > limit) {
        t->abort = Abort::too_large;
        return 0;
      }
      if (body.capacity() < body.size() + n) {
        // Doubling as append would, but never past the limit: the body's memory stays within
        // the limit even while it grows.
        const std::uint64_t wanted = std::max<std::uint64_t>(2 * body.capacity(), body.size() + n);
        body.reserve(static_cast<std::size_t>(std::min(wanted, limit)));
      }
      body.append(data, n);
    } catch (...) {
      t->abort = Abort::read_error;
      return 0;
    }
    return n;
  }
  bool go_on = false;
  try {
    go_on = !*t->on_chunk || (*t->on_chunk)(std::string_view(data, n));
  } catch (...) {
    go_on = false;
  }
  if (!go_on) {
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

// Whether the request goes out with content: its body, or for POST and PUT without one, empty
// content declared as "Content-Length: 0". Those methods give content a meaning, so a server may
// wait for a body that no length announces until the connection closes (the device emulator's
// does); RFC 9110 (8.6) has a client send the zero for them. GET and DELETE without a body send
// no length at all.
bool sends_content(const HttpRequest& request) {
  return request.body || request.method == HttpMethod::post || request.method == HttpMethod::put;
}

const char* method_name(HttpMethod m) {
  switch (m) {
  case HttpMethod::post:
    return "POST";
  case HttpMethod::put:
    return "PUT";
  case HttpMethod::del:
    return "DELETE";
  default:
    return "GET";
  }
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

} // namespace

std::string builder_error_text(std::string_view serialized_url) {
  return std::string(kBuilderErrorText) + " for url (" + std::string(serialized_url) + ")";
}

std::string send_error_text(std::string_view serialized_url) {
  return "error sending request for url (" + std::string(serialized_url) + ")";
}

std::string answer_too_large_text(std::uint64_t limit_bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const std::string limit = limit_bytes % kMiB == 0 ? std::to_string(limit_bytes / kMiB) + " MiB"
                                                    : std::to_string(limit_bytes) + " bytes";
  return "The device's answer is larger than the " + limit + " limit; reading stopped there";
}

bool keep_refused_body(std::string& kept, std::string_view chunk) {
  const std::size_t room = kRefusedBodyLimitBytes - std::min(kept.size(), kRefusedBodyLimitBytes);
  kept.append(chunk.substr(0, room));
  return chunk.size() <= room;
}

HttpRequest& HttpRequest::bearer(std::string_view token) {
  headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return *this;
}

HttpRequest& HttpRequest::json(std::string body_text) {
  headers.emplace_back("Content-Type", "application/json");
  body = std::move(body_text);
  return *this;
}

std::string_view canonical_reason(int status) {
  switch (status) {
  case 100:
    return "Continue";
  case 101:
    return "Switching Protocols";
  case 102:
    return "Processing";
  case 103:
    return "Early Hints";
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 202:
    return "Accepted";
  case 203:
    return "Non Authoritative Information";
  case 204:
    return "No Content";
  case 205:
    return "Reset Content";
  case 206:
    return "Partial Content";
  case 207:
    return "Multi-Status";
  case 208:
    return "Already Reported";
  case 226:
    return "IM Used";
  case 300:
    return "Multiple Choices";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 305:
    return "Use Proxy";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 402:
    return "Payment Required";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 406:
    return "Not Acceptable";
  case 407:
    return "Proxy Authentication Required";
  case 408:
    return "Request Timeout";
  case 409:
    return "Conflict";
  case 410:
    return "Gone";
  case 411:
    return "Length Required";
  case 412:
    return "Precondition Failed";
  case 413:
    return "Payload Too Large";
  case 414:
    return "URI Too Long";
  case 415:
    return "Unsupported Media Type";
  case 416:
    return "Range Not Satisfiable";
  case 417:
    return "Expectation Failed";
  case 418:
    return "I'm a teapot";
  case 421:
    return "Misdirected Request";
  case 422:
    return "Unprocessable Entity";
  case 423:
    return "Locked";
  case 424:
    return "Failed Dependency";
  case 426:
    return "Upgrade Required";
  case 428:
    return "Precondition Required";
  case 429:
    return "Too Many Requests";
  case 431:
    return "Request Header Fields Too Large";
  case 451:
    return "Unavailable For Legal Reasons";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 504:
    return "Gateway Timeout";
  case 505:
    return "HTTP Version Not Supported";
  case 506:
    return "Variant Also Negotiates";
  case 507:
    return "Insufficient Storage";
  case 508:
    return "Loop Detected";
  case 510:
    return "Not Extended";
  case 511:
    return "Network Authentication Required";
  default:
    return "<unknown status code>";
  }
}

std::string status_display(int status) {
  std::string code = std::to_string(status);
  while (code.size() < 3)
    code.insert(code.begin(), '0');
  return code + " " + std::string(canonical_reason(status));
}

namespace {

// The encoding decode_body_text decodes by.
std::string answer_encoding(const std::optional<std::string>& content_type) {
  if (content_type) {
    if (auto charset = charset_parameter(*content_type)) {
      if (auto encoding = encoding_for_label(*charset))
        return *encoding;
    }
  }
  return "UTF-8";
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Whether decode_body_text reads these bytes as UTF-8 (a byte-order mark decides first).
bool decodes_as_utf8(std::string_view body, const std::optional<std::string>& content_type) {
  if (body.starts_with(kUtf8Bom))
    return true;
  if (body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF"))
    return false;
  return answer_encoding(content_type) == "UTF-8";
}

// Valid UTF-8, checked eight ASCII bytes at a time: a listing is nearly all ASCII, and this runs
// over every byte of a large answer.
bool is_valid_utf8_quick(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::uint64_t word = 0;
    if (i + sizeof word <= n) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > n || !platform::is_valid_utf8(s.substr(i, length)))
      return false;
    i += length;
  }
  return true;
}

// A body cut at the limit may end inside a character; that part of it is dropped rather than
// shown as U+FFFD, as if the cut had fallen just before it.
std::string_view without_cut_character(std::string_view body) {
  const std::size_t n = body.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(body[n - back]);
    if ((b & 0xC0) == 0x80)
      continue; // a continuation byte: look further back for its lead
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? body.substr(0, n - back) : body;
  }
  return body;
}

} // namespace

std::string HttpResponse::text() const {
  if (extent == BodyExtent::whole)
    return decode_body_text(body, head.content_type);
  const std::string_view kept =
      decodes_as_utf8(body, head.content_type) ? without_cut_character(body) : body;
  return decode_body_text(kept, head.content_type) + std::string(kTruncatedMark);
}

std::string HttpResponse::take_text() {
  // Decoding valid UTF-8 without a mark to strip gives the same bytes back.
  if (extent == BodyExtent::whole && decodes_as_utf8(body, head.content_type) &&
      !std::string_view(body).starts_with(kUtf8Bom) && is_valid_utf8_quick(body))
    return std::exchange(body, std::string());
  std::string decoded = text();
  body = std::string();
  return decoded;
}

struct HttpClient::Impl {
  CURL* easy = nullptr;
  ClientForm form = ClientForm::async;
  ClientLimits limits;
  std::unique_ptr<PinCheck> pin; // stable address: OpenSSL holds it while connections live

  ~Impl() {
    // Connections (and with them the pin check's users) end here, before `pin` goes.
    if (easy)
      curl_easy_cleanup(easy);
  }

  struct Prepared {
    std::string error_url; // the URL as errors name it
    std::unique_ptr<curl_slist, SlistDeleter> headers;
  };

  // Resets the handle for a new request (keeping its connections and TLS sessions) and applies
  // everything but the body. On failure, the builder error text.
  Result<Prepared> prepare(const HttpRequest& request, Transfer& t, bool multipart) {
    auto parsed = parse_url(request.url);
    if (!parsed)
      return err(std::string(kBuilderErrorText));
    Url url = std::move(*parsed);
    if (url.scheme != "http" && url.scheme != "https")
      return err(builder_error_text(url.serialize()));
    if (!request.query.empty()) {
      std::string q = url.query.value_or("");
      if (!q.empty())
        q += '&';
      q += form_urlencode_pairs(request.query);
      url.query = q;
    }
    Prepared p;
    p.error_url = url.serialize();

    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) -> bool {
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (!next)
        return false;
      list = next;
      return true;
    };
    // No Expect: 100-continue; the device answers the request as it comes.
    bool ok = add("Expect:");
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
      if (!header_name_ok(name) || !header_value_ok(value)) {
        curl_slist_free_all(list);
        return err(std::string(kBuilderErrorText));
      }
      if (iequals(name, "content-type"))
        has_content_type = true;
      // "Name;" is libcurl's way of sending a header with an empty value.
      ok = ok && add(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl would label a raw body (an empty one too) as a form; without a Content-Type of
    // ours there is none.
    if (sends_content(request) && !has_content_type && !multipart)
      ok = ok && add("Content-Type:");
    p.headers.reset(list);
    if (!ok)
      return err(std::string(kBuilderErrorText));

    curl_easy_reset(easy);
    t.easy = easy;
    t.form = form;
    t.limits = &limits;
    if (curl_easy_setopt(easy, CURLOPT_URL, url.serialize_without_fragment().c_str()) != CURLE_OK)
      return err(builder_error_text(p.error_url));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(limits.keepalive_idle_s));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(limits.keepalive_interval_s));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, p.headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    if (limits.deadline_ms > 0) {
      if (t.mode == Mode::whole) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline_ms));
      } else {
        // The body of a stream is bounded by the stall rule, not by the deadline.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.deadline_ms));
      }
    }
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    if (pin) {
      // OpenSSL's peer verification stays on but runs only the pin check (install_pin_check);
      // no CA store is consulted.
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, pin.get());
    } else {
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    }
    return p;
  }

  void set_method_and_body(const HttpRequest& request) {
    if (sends_content(request)) {
      const std::string_view content = request.body ? std::string_view(*request.body) : "";
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, content.data());
      if (request.method != HttpMethod::post)
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_name(request.method));
    } else if (request.method == HttpMethod::get) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_name(request.method));
    }
  }

  // Runs the prepared transfer to its end; the request's own header list is let go of either
  // way, as it lives no longer than the call.
  Result<void> perform(Transfer& t, const std::string& error_url) {
    t.start = Clock::now();
    const CURLcode rc = curl_easy_perform(easy);
    auto done = outcome(rc, t, error_url);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    return done;
  }

  // Turns libcurl's outcome into this client's texts; libcurl's own messages never leave here.
  Result<void> outcome(CURLcode rc, const Transfer& t, const std::string& error_url) {
    if (pin && !pin->last_error.empty() && rc != CURLE_OK)
      last_tls_error = pin->last_error;
    if (rc == CURLE_OK)
      return {};
    switch (t.abort) {
    case Abort::handler:
    case Abort::refused_body_cut:
      return {};
    case Abort::too_large:
      return err(answer_too_large_text(limits.whole_answer_limit_bytes));
    case Abort::head_timeout:
    case Abort::upload_stall:
    case Abort::read_error:
      return err(send_error_text(error_url));
    case Abort::body_stall:
      return err(std::string(kDecodeErrorText));
    case Abort::none:
      break;
    }
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
      return err(builder_error_text(error_url));
    if (t.head_done)
      return err(std::string(kDecodeErrorText));
    return err(send_error_text(error_url));
  }

  std::string last_tls_error;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

bool HttpClient::pinned() const {
  return impl_->pin != nullptr;
}
ClientForm HttpClient::form() const {
  return impl_->form;
}
const ClientLimits& HttpClient::limits() const {
  return impl_->limits;
}
const std::string& HttpClient::last_tls_error() const {
  return impl_->last_tls_error;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  Transfer t;
  HttpResponse response;
  t.mode = Mode::whole;
  t.body = &response.body;
  auto prepared = impl_->prepare(request, t, false);
  if (!prepared)
    return err(prepared.error());
  impl_->set_method_and_body(request);
  auto done = impl_->perform(t, prepared->error_url);
  if (!done)
    return err(done.error());
  response.head = t.head;
  response.extent = t.extent;
  return response;
}

Result<HttpResponse> HttpClient::send_multipart(const HttpRequest& request, MultipartForm form) {
  Transfer t;
  HttpResponse response;
  t.mode = Mode::whole;
  t.body = &response.body;
  t.part = &form.file;
  auto prepared = impl_->prepare(request, t, true);
  if (!prepared)
    return err(prepared.error());
  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(impl_->easy));
  if (!mime)
    return err(std::string(kBuilderErrorText));
  for (const auto& [name, value] : form.text_fields) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (!part || curl_mime_name(part, name.c_str()) != CURLE_OK ||
        curl_mime_data(part, value.data(), value.size()) != CURLE_OK)
      return err(std::string(kBuilderErrorText));
  }
  curl_mimepart* file = curl_mime_addpart(mime.get());
  if (!file || curl_mime_name(file, form.file.name.c_str()) != CURLE_OK ||
      curl_mime_filename(file, form.file.file_name.c_str()) != CURLE_OK ||
      curl_mime_type(file, form.file.content_type.c_str()) != CURLE_OK ||
      curl_mime_data_cb(file, static_cast<curl_off_t>(form.file.length), &on_part_read, nullptr,
                        nullptr, &t) != CURLE_OK)
    return err(std::string(kBuilderErrorText));
  curl_easy_setopt(impl_->easy, CURLOPT_MIMEPOST, mime.get());
  // Each read of the part is one progress event, and each event costs the sender a delivery to
  // the pages: reads of 512 KiB instead of libcurl's 64 KiB send the same bytes with an eighth of
  // the events (2,048 for 1 GiB), and the progress still moves in steps too small to see.
  curl_easy_setopt(impl_->easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadReadBytes);
  if (request.method != HttpMethod::post)
    curl_easy_setopt(impl_->easy, CURLOPT_CUSTOMREQUEST, method_name(request.method));
  auto done = impl_->perform(t, prepared->error_url);
  curl_easy_setopt(impl_->easy, CURLOPT_MIMEPOST, nullptr);
  if (!done)
    return err(done.error());
  response.head = t.head;
  response.extent = t.extent;
  return response;
}

Result<StreamOutcome> HttpClient::stream(const HttpRequest& request, const HeadHandler& on_head,
                                         const ChunkHandler& on_chunk) {
  Transfer t;
  t.mode = Mode::stream;
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  auto prepared = impl_->prepare(request, t, false);
  if (!prepared)
    return err(prepared.error());
  impl_->set_method_and_body(request);
  auto done = impl_->perform(t, prepared->error_url);
  if (!done)
    return err(done.error());
  return StreamOutcome{t.head, t.abort == Abort::handler};
}

ClientLimits default_limits(ClientForm form, const std::string& fingerprint) {
  ClientLimits limits;
  if (form == ClientForm::async)
    limits.deadline_ms = is_unpinned(fingerprint) ? kUnpinnedDeadlineMs : kPinnedDeadlineMs;
  else
    limits.deadline_ms = 0;
  return limits;
}

Result<HttpClient> make_http_client(const std::string& fingerprint, ClientForm form,
                                    const ClientLimits& limits) {
  if (!ensure_curl_global())
    return err(std::string(kBuilderErrorText));
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->easy = curl_easy_init();
  if (!impl->easy)
    return err(std::string(kBuilderErrorText));
  impl->form = form;
  impl->limits = limits;
  if (!is_unpinned(fingerprint))
    impl->pin = std::make_unique<PinCheck>(PinCheck{PinnedCertVerifier{fingerprint}, {}});
  return HttpClient(std::move(impl));
}

Result<HttpClient> build_http_client(const std::string& fingerprint) {
  return make_http_client(fingerprint, ClientForm::async,
                          default_limits(ClientForm::async, fingerprint));
}

Result<HttpClient> build_blocking_http_client(const std::string& fingerprint) {
  return make_http_client(fingerprint, ClientForm::blocking,
                          default_limits(ClientForm::blocking, fingerprint));
}

} // namespace qlm
