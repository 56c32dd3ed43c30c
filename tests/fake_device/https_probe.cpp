/*
 * Sends HTTP requests through libcurl for the emulator's tests and returns the status, body, raw
 * header text, total time and count of newly opened connections. perform sets up a handle from an
 * HttpRequest, runs it, then detaches the header list and mime form before freeing them. https
 * uses a new handle for each call, while HttpsSession resets and reuses one handle.
 * HttpAnswer::header searches the collected header text afterwards.
 */
#include "https_probe.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace qlm::testing {

std::string HttpAnswer::header(const std::string& name) const {
  std::string lower_head = headers, lower_name = name + ":";
  std::transform(lower_head.begin(), lower_head.end(), lower_head.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  std::transform(lower_name.begin(), lower_name.end(), lower_name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // Prefixing "\n" matches names only at a line start, and only the first occurrence. Offsets
  // found in the lowercased copy still index the original, since tolower keeps the length.
  // Example: "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" with "content-type" yields
  // "text/plain".
  size_t at = lower_head.find("\n" + lower_name);
  if (at == std::string::npos)
    return {};
  at += 1 + lower_name.size();
  size_t end = headers.find('\r', at);
  std::string v = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!v.empty() && v.front() == ' ')
    v.erase(0, 1);
  return v;
}

// Serves as both the body and the header callback. Returning size * n tells libcurl every byte was
// taken; any other count makes it abort the transfer.
static size_t append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

static HttpAnswer perform(CURL* c, const HttpRequest& r) {
  HttpAnswer a;
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  // Peer certificate and host name are not checked, so the emulator's own certificate is accepted.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &a.headers);
  curl_slist* hs = nullptr;
  if (!r.token.empty())
    hs = curl_slist_append(hs, ("Authorization: Bearer " + r.token).c_str());
  for (const auto& h : r.headers)
    hs = curl_slist_append(hs, h.c_str());
  curl_mime* mime = nullptr;
  if (r.multipart) {
    mime = curl_mime_init(c);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, r.part_name.c_str());
    curl_mime_filename(part, r.part_filename.c_str());
    curl_mime_type(part, "application/octet-stream");
    curl_mime_data(part, r.part_bytes.data(), r.part_bytes.size());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
  } else if (!r.json_body.empty() || r.method == "POST") {
    hs = curl_slist_append(hs, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.json_body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.json_body.size()));
  }
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
  a.curl_code = curl_easy_perform(c);
  // status stays 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_getinfo(c, CURLINFO_TOTAL_TIME, &a.seconds);
  curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &a.new_connections);
  // The handle may outlive this exchange: it must not keep pointers to what is freed here.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_MIMEPOST, nullptr);
  curl_slist_free_all(hs);
  if (mime)
    curl_mime_free(mime);
  return a;
}

HttpAnswer https(const HttpRequest& r) {
  CURL* c = curl_easy_init();
  HttpAnswer a = perform(c, r);
  curl_easy_cleanup(c);
  return a;
}

HttpsSession::HttpsSession() : easy_(curl_easy_init()) {}

HttpsSession::~HttpsSession() {
  curl_easy_cleanup(static_cast<CURL*>(easy_));
}

HttpAnswer HttpsSession::send(const HttpRequest& r) {
  CURL* c = static_cast<CURL*>(easy_);
  // Forget the last exchange's options; the connection cache stays with the handle.
  curl_easy_reset(c);
  return perform(c, r);
}

} // namespace qlm::testing
