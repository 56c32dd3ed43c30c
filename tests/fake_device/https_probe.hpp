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

HttpAnswer https(const HttpRequest& r);

} // namespace qlm::testing
