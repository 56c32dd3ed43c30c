// The client: one libcurl handle per client, each request prepared on it and run to its end,
// and libcurl's outcome turned into this client's error texts.
#include "device/http_client.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "device/http_transfer.hpp"
#include "device/pinned_verifier.hpp"
#include "platform/scheduling.hpp"
#include "support/form_encoding.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace qlm {

namespace {

using transfer::Abort;
using transfer::Clock;
using transfer::Mode;
using transfer::on_body;
using transfer::on_header;
using transfer::on_part_read;
using transfer::on_progress;
using transfer::on_ssl_ctx;
using transfer::Transfer;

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
      if (equals_ignoring_ascii_case(name, "content-type"))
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
    // A transfer keeps its core busy for as long as it lasts: bulk work, at the usual time slice,
    // even on a thread that inherited a short one from the thread that started it (a window's asks
    // for one).
    platform::treat_as_bulk_work();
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

  Result<HttpResponse> send_whole(const HttpRequest& request, bool as_json_string) {
    Transfer t;
    HttpResponse response;
    t.mode = Mode::whole;
    t.body = &response.body;
    t.json_string_wanted = as_json_string;
    auto prepared = prepare(request, t, false);
    if (!prepared)
      return err(prepared.error());
    set_method_and_body(request);
    auto done = perform(t, prepared->error_url);
    if (!done)
      return err(done.error());
    response.head = t.head;
    response.extent = t.extent;
    if (t.escaping)
      response.form = transfer::finish_json_string(t) ? BodyForm::json_string : BodyForm::raw;
    return response;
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
  return impl_->send_whole(request, false);
}

Result<HttpResponse> HttpClient::send_as_json_string(const HttpRequest& request) {
  return impl_->send_whole(request, true);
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
