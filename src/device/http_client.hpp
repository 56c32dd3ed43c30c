#pragma once
// The HTTPS client every device request goes through: libcurl with OpenSSL under it, one easy
// handle per client, reused for the requests of one command (so a folder transfer keeps its
// connection), and dropped with the command.
//
// Trust: a client is either pinned (the leaf certificate's SHA-256 must equal the stored
// fingerprint exactly; OpenSSL still checks the handshake signatures, so the server must hold the
// pinned certificate's key) or unpinned (any certificate; only for pairing and unpinned devices).
//
// Failure texts are the client's whole error contract; commands pass them up unchanged:
//   "builder error"                         the request cannot be formed (bad URL, bad header)
//   "builder error for url (URL)"           the URL parsed but is unusable (no host, not http(s))
//   "error sending request for url (URL)"   connect, TLS (pin mismatch too), sending, or no answer
//                                           head in time; URL as the WHATWG URL parser writes it
//   "error decoding response body"          the answer body broke off, stalled or ran out of time
//   "The device's answer is larger than the 256 MiB limit; reading stopped there"
//                                           an answer read whole went past the size limit
// libcurl's own messages never appear in them.
//
// Memory a device can take: an answer read whole is held up to the size limit and no further
// (its stated length past the limit fails it on its head); of a refused answer (status outside
// 200-299) only the first 64 KiB are kept, for the error text, and the transfer ends there.
//
// Redirects are never followed: a bearer token must not travel to another origin. A 3xx answer
// is returned like any other status.
//
// A client is not thread-safe: use one client from one thread at a time (each command builds its
// own). Building clients from many threads at once is safe.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace qlm {

// A device's error page is a few KiB; one that goes on past this is broken or hostile, and the
// rest would tell the user nothing more. What is cut shows as kTruncatedMark after the text.
inline constexpr std::size_t kRefusedBodyLimitBytes = 64 * 1024;
inline constexpr std::string_view kTruncatedMark = " (truncated)";
// The largest answer read whole (a folder listing, a device request's answer). A listing entry
// takes 100 to 300 bytes, so this is about a million entries in one folder: no phone folder comes
// near it, and the page could not show one that did. A device that sends more is broken or
// hostile; holding it all would only let it take this program's memory.
inline constexpr std::uint64_t kWholeAnswerLimitBytes = std::uint64_t{256} << 20;

inline constexpr std::string_view kBuilderErrorText = "builder error";
inline constexpr std::string_view kDecodeErrorText = "error decoding response body";
// "builder error for url (URL)"
std::string builder_error_text(std::string_view serialized_url);
// "error sending request for url (URL)"
std::string send_error_text(std::string_view serialized_url);
// "The device's answer is larger than the {N} MiB limit; reading stopped there" (bytes when the
// limit is not a whole number of MiB).
std::string answer_too_large_text(std::uint64_t limit_bytes);

enum class HttpMethod { get, post, put, del };

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  // As the caller has it; parsed and re-serialized by the client (WHATWG rules) before sending.
  std::string url;
  // Appended to the URL's query in this order, form-encoded (support/form_encoding.hpp).
  std::vector<std::pair<std::string, std::string>> query;
  // Sent in this order after libcurl's own (Host, Content-Length). A value holding CR, LF, NUL or
  // another control byte (tab excepted) makes the request fail with "builder error".
  std::vector<std::pair<std::string, std::string>> headers;
  // Raw request bytes. Absent: no body and never a Content-Type; POST and PUT then declare
  // empty content ("Content-Length: 0"), GET and DELETE no length at all.
  std::optional<std::string> body;

  // Adds "Authorization: Bearer {token}".
  HttpRequest& bearer(std::string_view token);
  // Adds "Content-Type: application/json" and sets the body, unchanged (may be empty).
  HttpRequest& json(std::string body_text);
};

struct HttpHead {
  int status = 0;
  std::optional<std::uint64_t> content_length; // the answer's Content-Length, when it states one
  std::optional<std::string> content_type;     // the raw Content-Type value, when present
  bool success() const { return status >= 200 && status <= 299; }
};

// The standard reason phrase of a status ("Not Found"), or "<unknown status code>".
std::string_view canonical_reason(int status);
// The status as "404 Not Found" (three digits, a blank, the standard reason phrase).
std::string status_display(int status);

// Whether a body is all the device sent, or a refused answer's body cut at
// kRefusedBodyLimitBytes (the rest was not read).
enum class BodyExtent { whole, truncated };

// What `body` holds: the bytes as received, or (from HttpClient::send_as_json_string) their
// text already written as a JSON string.
enum class BodyForm { raw, json_string };

struct HttpResponse {
  HttpHead head;
  std::string body; // raw bytes as received (no content decoding is asked for), but see `form`
  BodyExtent extent = BodyExtent::whole;
  BodyForm form = BodyForm::raw;
  // The body decoded by the charset of Content-Type (UTF-8 by default, a BOM overrides, invalid
  // bytes become U+FFFD), then kTruncatedMark when the body was cut. Never fails.
  std::string text() const;
  // The same text, taking the body: when decoding would not change a byte (valid UTF-8 named
  // UTF-8 or nothing, no byte-order mark) the body itself is moved out, so a large answer is
  // not copied. `body` is left empty.
  std::string take_text();
  // The same text as a JSON string, as to_json_string writes it (support/json_write.hpp),
  // taking the body; one that arrived in that form is moved out as it is.
  std::string take_json_string();
};

// Adds what still fits of `chunk` to a refused answer's `kept` body, up to
// kRefusedBodyLimitBytes. False once anything had to be left out: the caller stops reading and
// marks the body truncated. A body of exactly the limit is whole.
bool keep_refused_body(std::string& kept, std::string_view chunk);

// The one streamed file part of an upload. Its length is declared up front, so the request goes
// out with Content-Length and never chunked; the bytes are pulled through `read`.
struct UploadPart {
  std::string name = "file";
  std::string file_name;
  std::string content_type = "application/octet-stream";
  std::uint64_t length = 0;
  // Fills up to `max` bytes into `buffer`; returns how many (0 at the end) or an error, which
  // fails the request as a failed send. Called on the thread that sends the request. Supplying
  // fewer than `length` bytes in total also fails the send.
  std::function<Result<std::size_t>(char* buffer, std::size_t max)> read;
};

struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> text_fields; // sent before the file part
  UploadPart file;
};

// Called once with the answer head before any body bytes; return false to stop there.
using HeadHandler = std::function<bool(const HttpHead&)>;
// Called for each body chunk as it arrives; return false to abort the transfer.
using ChunkHandler = std::function<bool(std::string_view chunk)>;

struct StreamOutcome {
  HttpHead head;
  bool stopped_by_handler = false; // a handler returned false; the rest of the body was not read
};

enum class ClientForm { async, blocking };

// Time rules. The factories fill them from the product's fixed values; tests may shorten them.
struct ClientLimits {
  // Async form: the whole of send()/send_multipart() (connect, TLS, request, head, body);
  // for stream(): only connecting and the wait for the answer head. 0 = none (blocking form).
  std::uint64_t deadline_ms = 0;
  // stream(): once the head is in, no body byte for this long fails the read.
  std::uint64_t body_stall_ms = 30'000;
  // Blocking form: a request body that makes no progress for this long while it is being sent
  // fails the send. The wait for the answer after the body is out is not bounded.
  std::uint64_t upload_stall_ms = 60'000;
  // TCP keep-alive: idle time before the first probe, then the interval between probes.
  std::uint64_t keepalive_idle_s = 30;
  std::uint64_t keepalive_interval_s = 15;
  // send()/send_multipart(): the largest 200-299 answer body they read.
  std::uint64_t whole_answer_limit_bytes = kWholeAnswerLimitBytes;
};

class HttpClient {
public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Sends the request, reads the whole body. Any status is a success here; judging it is the
  // caller's business. A 200-299 body past limits().whole_answer_limit_bytes fails with
  // answer_too_large_text; a refused body is kept up to kRefusedBodyLimitBytes (see BodyExtent).
  Result<HttpResponse> send(const HttpRequest& request);

  // As send(), for a caller that wants the answer's text as a JSON string: a 200-299 answer of
  // stated length read as UTF-8 (by its Content-Type) is escaped chunk by chunk as it arrives,
  // into the room its length makes, and comes back in BodyForm::json_string. Not a byte is held
  // twice and none is gone over again. An answer whose escapes outgrow that room, that is not
  // valid UTF-8, or that starts with a byte-order mark comes back raw, as from send().
  Result<HttpResponse> send_as_json_string(const HttpRequest& request);

  // Sends `request` (its method, URL, query and headers; its body must be empty) with a
  // multipart/form-data body made of the text fields and the one streamed file part, then reads
  // the answer body as send() does.
  Result<HttpResponse> send_multipart(const HttpRequest& request, MultipartForm form);

  // Sends the request and hands the answer body over chunk by chunk, with no size limit of its
  // own (the handlers decide what to keep). Failures before the head give the failed-send text;
  // failures after it (connection lost, body stalled for body_stall_ms) give "error decoding
  // response body". The overall deadline does not apply to the body here.
  Result<StreamOutcome> stream(const HttpRequest& request, const HeadHandler& on_head,
                               const ChunkHandler& on_chunk);

  bool pinned() const;
  ClientForm form() const;
  const ClientLimits& limits() const;

  // The TLS failure text of the last request that failed its pin check (the mismatch text,
  // stored fingerprint first), empty otherwise. Never part of a command's answer; for tests.
  const std::string& last_tls_error() const;

  struct Impl;

private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  friend Result<HttpClient> make_http_client(const std::string&, ClientForm, const ClientLimits&);
  std::unique_ptr<Impl> impl_;
};

// The client of the async commands: 5 s deadline unpinned, 10 s pinned. Unpinned for the empty
// text or exactly "pinned"; pinned on any other text, compared byte for byte.
Result<HttpClient> build_http_client(const std::string& fingerprint);
// The client of the upload workers: no overall limit, the upload stall rule instead.
Result<HttpClient> build_blocking_http_client(const std::string& fingerprint);
// Both factories end here; tests use it to shorten the limits.
Result<HttpClient> make_http_client(const std::string& fingerprint, ClientForm form,
                                    const ClientLimits& limits);
// The limits the factories use for a form and fingerprint.
ClientLimits default_limits(ClientForm form, const std::string& fingerprint);

// How a transfer gets its client, so that tests can shorten the client's time limits.
using ClientFactory = std::function<Result<HttpClient>(const std::string& fingerprint)>;

} // namespace qlm
