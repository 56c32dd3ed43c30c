// qlm_api_request end to end against a local TLS device.
#include <gtest/gtest.h>

#include "device/api_request.hpp"
#include "tls_test_server.hpp"

namespace qlm {
namespace {

using test::Reply;
using test::SeenRequest;

struct Device {
  test::TestIdentity id = test::make_identity();
  test::TlsTestServer server{id, [](const SeenRequest& req) { return answer(req); }};

  static Reply answer(const SeenRequest& req) {
    Reply r;
    const std::string& t = req.target;
    if (t == "/empty204") {
      r.status = 204;
    } else if (t == "/empty500") {
      r.status = 500;
    } else if (t == "/html404") {
      r.status = 404;
      r.headers.emplace_back("Content-Type", "text/html");
      r.body = "<html><body><h1>Not Found</h1></body></html>";
    } else if (t == "/latin1") {
      r.headers.emplace_back("Content-Type", "text/plain; charset=ISO-8859-1");
      r.body = "Ren\xE9";
    } else if (t == "/bom") {
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = "\xEF\xBB\xBF{\"ok\":true}";
    } else if (t == "/denied") {
      r.status = 401;
      r.body = "denied";
    } else {
      r.body = "{\"token\":\"abc\",\"certFingerprint\":\"ff\"}";
    }
    return r;
  }
};

ApiRequestArgs args(std::string method, std::string url) {
  ApiRequestArgs a;
  a.method = std::move(method);
  a.url = std::move(url);
  return a;
}

TEST(ApiRequest, MethodTable) {
  Device device;
  struct Case {
    std::string given, sent;
  } cases[] = {{"post", "POST"},   {"Delete", "DELETE"}, {"put", "PUT"}, {"patch", "GET"},
               {"OPTIONS", "GET"}, {"HEAD", "GET"},      {"", "GET"},    {"get", "GET"}};
  for (const auto& c : cases) {
    auto r = qlm_api_request(args(c.given, device.server.url("/api/x")));
    ASSERT_TRUE(r) << c.given << ": " << r.error();
  }
  auto seen = device.server.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].method, cases[i].sent) << cases[i].given;
}

TEST(ApiRequest, HeaderTable) {
  Device device;
  struct Case {
    std::string what;
    std::string method;
    std::optional<std::string> token, body;
    std::optional<std::string> authorization, content_type, content_length;
  } cases[] = {
      {"no token, no body", "GET", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      // Without bodyJson there is no body and no Content-Type (libcurl's own for a POST is a
      // form's); POST and PUT declare the empty content, which a server may otherwise wait for.
      {"POST without a body", "POST", "t", std::nullopt, "Bearer t", std::nullopt, "0"},
      {"PUT without a body", "PUT", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0"},
      {"DELETE without a body", "DELETE", "t", std::nullopt, "Bearer t", std::nullopt,
       std::nullopt},
      {"empty token", "GET", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"token", "GET", "t0k", std::nullopt, "Bearer t0k", std::nullopt, std::nullopt},
      {"json body", "POST", std::nullopt, "{\"pin\":\"1234\"}", std::nullopt, "application/json",
       "14"},
      {"empty body is still a body", "POST", "t", "", "Bearer t", "application/json", "0"},
      {"GET carries a body", "GET", "t", "{}", "Bearer t", "application/json", "2"},
  };
  for (const auto& c : cases) {
    auto a = args(c.method, device.server.url("/api/auth"));
    a.token = c.token;
    a.body_json = c.body;
    ASSERT_TRUE(qlm_api_request(a)) << c.what;
  }
  auto seen = device.server.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& c = cases[i];
    const auto& s = seen[i];
    EXPECT_EQ(s.method, c.method) << c.what;
    auto auth = s.header("Authorization");
    auto type = s.header("Content-Type");
    EXPECT_EQ(auth ? std::optional<std::string>(*auth) : std::nullopt, c.authorization) << c.what;
    EXPECT_EQ(type ? std::optional<std::string>(*type) : std::nullopt, c.content_type) << c.what;
    EXPECT_EQ(s.body, c.body.value_or("")) << c.what;
    auto length = s.header("Content-Length");
    EXPECT_EQ(length ? std::optional<std::string>(*length) : std::nullopt, c.content_length)
        << c.what;
    if (auth && type) {
      std::size_t ai = 0, ti = 0;
      for (std::size_t k = 0; k < s.headers.size(); ++k) {
        if (s.headers[k].first == "Authorization")
          ai = k;
        if (s.headers[k].first == "Content-Type")
          ti = k;
      }
      EXPECT_LT(ai, ti) << c.what;
    }
  }
}

TEST(ApiRequest, AnswersAndStatuses) {
  Device device;
  struct Case {
    std::string path;
    bool ok;
    std::string text;
  } cases[] = {
      {"/api/auth", true, "{\"token\":\"abc\",\"certFingerprint\":\"ff\"}"},
      {"/empty204", true, ""},
      {"/empty500", false, "HTTP error 500: "},
      {"/html404", false, "HTTP error 404: <html><body><h1>Not Found</h1></body></html>"},
      {"/denied", false, "HTTP error 401: denied"},
      {"/latin1", true, "Ren\xC3\xA9"},
      {"/bom", true, "{\"ok\":true}"},
  };
  for (const auto& c : cases) {
    auto a = args("GET", device.server.url(c.path));
    a.cert_fingerprint = device.id.fingerprint;
    auto r = qlm_api_request(a);
    ASSERT_EQ(r.ok(), c.ok) << c.path;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.text) << c.path;
  }
}

TEST(ApiRequest, ChangedCertificateFailsAsAFailedSend) {
  Device device;
  auto a = args("POST", device.server.url("/api/browse?path=%2F"));
  a.cert_fingerprint = test::make_identity().fingerprint;
  a.token = "t";
  auto r = qlm_api_request(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "error sending request for url (" + device.server.url("/api/browse?path=%2F") + ")");
  EXPECT_TRUE(device.server.requests().empty());
}

} // namespace
} // namespace qlm
