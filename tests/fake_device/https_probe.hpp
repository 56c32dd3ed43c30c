#pragma once
// A plain libcurl client for driving the emulator from its own tests (certificate not checked).
#include <string>
#include <vector>

namespace qlm::testing {

struct HttpAnswer {
  long status = 0;
  int curl_code = 0; // CURLE_OK unless the exchange failed (e.g. 18 for a cut body)
  std::string body;
  std::string headers; // raw head lines, lower-cased names kept as sent
  double seconds = 0;
  long new_connections = 0; // connections this exchange opened; 0 when it reused one
  std::string header(const std::string& name) const; // case-insensitive; empty when absent
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string token; // empty: no Authorization header
  std::vector<std::string> headers;
  std::string json_body; // sent as application/json when not empty
  // multipart upload of one part named "file"
  bool multipart = false;
  std::string part_name = "file";
  std::string part_filename;
  std::string part_bytes;
};

// One exchange on a connection of its own.
HttpAnswer https(const HttpRequest& r);

// Exchanges that share one libcurl handle, so each reuses the last one's connection for as long
// as the server keeps it open.
class HttpsSession {
public:
  HttpsSession();
  ~HttpsSession();
  HttpsSession(const HttpsSession&) = delete;
  HttpsSession& operator=(const HttpsSession&) = delete;

  HttpAnswer send(const HttpRequest& r);

private:
  void* easy_; // CURL*, kept out of this header
};

} // namespace qlm::testing
