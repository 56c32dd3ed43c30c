#pragma once
// A device on 127.0.0.1 that answers /api/browse from a table of listings chosen by the test,
// hands out tickets, and serves a fixed body for every download: enough to drive a folder
// download through the real client with any listing a hostile device could send.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/http/tls_test_server.hpp"

namespace qlm::property {

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// The device's form decoding of one query value.
inline std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
               hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

inline std::string query_value(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos)
    return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == key)
      return eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos)
      break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

class ScriptedDevice {
public:
  // `listings`: browse path -> the JSON answer body; a path that is not in it gets `fallback`
  // (called with the path; may make up a listing on the fly).
  using Fallback = std::function<std::string(const std::string& path)>;

  explicit ScriptedDevice(std::map<std::string, std::string> listings, Fallback fallback = {},
                          std::string file_body = "file-bytes")
      : listings_(std::move(listings)), fallback_(std::move(fallback)),
        file_body_(std::move(file_body)),
        server_(test::make_identity(), [this](const test::SeenRequest& r) { return answer(r); }) {}

  std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  int browse_count() const { return browses_.load(); }

private:
  test::Reply answer(const test::SeenRequest& r) {
    test::Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    const std::string_view target = r.target;
    const std::string path(target.substr(0, target.find('?')));
    if (path == "/api/browse") {
      ++browses_;
      const std::string folder = query_value(target, "path");
      auto it = listings_.find(folder);
      if (it != listings_.end())
        reply.body = it->second;
      else if (fallback_)
        reply.body = fallback_(folder);
      else
        reply.body = R"({"items":[]})";
    } else if (path == "/api/download-ticket") {
      reply.body = R"({"ticket":"t1"})";
    } else if (path == "/api/download") {
      reply.headers = {{"Content-Type", "application/octet-stream"}};
      reply.body = file_body_;
    } else {
      reply.status = 404;
      reply.body = R"({"error":"no such endpoint"})";
    }
    return reply;
  }

  std::map<std::string, std::string> listings_;
  Fallback fallback_;
  std::string file_body_;
  std::atomic<int> browses_{0};
  test::TlsTestServer server_; // last: it calls answer() from its threads until destroyed
};

} // namespace qlm::property
