// qlm_api_request end to end against a local TLS device.
#include <gtest/gtest.h>

#include <map>

#include "device/api_request.hpp"
#include "support/json_write.hpp"
#include "support/text.hpp"
#include "tls_test_server.hpp"

namespace qlm {
namespace {

using test::Reply;
using test::SeenRequest;

// A TLS server with a fresh identity that answers each request by its target. Members are built in
// declaration order, so id exists before server is given it.
struct Device {
  test::TestIdentity id = test::make_identity();
  // The lambda forwards to the static answer, which needs no object, so the server can be built in
  // a member initialiser.
  test::TlsTestServer server{id, [](const SeenRequest& req) { return answer(req); }};

  // Maps each target to a fixed reply. A target not listed, such as /api/x or /api/auth, gets
  // Reply's default status with a small JSON body holding a token and a fingerprint.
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
      // A reply marked Latin-1 by its header. AnswersAndStatuses expects the text of this body to
      // come back re-encoded as UTF-8.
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

// Request arguments with only the method and the URL set. Token, body and pin stay at
// ApiRequestArgs's defaults.
ApiRequestArgs args(std::string method, std::string url) {
  ApiRequestArgs a;
  a.method = std::move(method);
  a.url = std::move(url);
  return a;
}

// The test expects method names to be matched without regard to case for POST, DELETE, PUT and
// GET. Anything else, including PATCH, OPTIONS, HEAD and the empty name, is expected to go out as
// GET.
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
  // The server records requests in arrival order, and the calls above run one after another, so
  // seen[i] belongs to cases[i].
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].method, cases[i].sent) << cases[i].given;
}

// Each case gives the method, token and JSON body sent, plus the Authorization, Content-Type and
// Content-Length headers that must arrive, with nullopt meaning the header is absent. An empty
// token must send no Authorization header at all.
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
    // header() gives a pointer, which is turned into an optional here so an absent header matches
    // an expected nullopt.
    EXPECT_EQ(auth ? std::optional<std::string>(*auth) : std::nullopt, c.authorization) << c.what;
    EXPECT_EQ(type ? std::optional<std::string>(*type) : std::nullopt, c.content_type) << c.what;
    // A request without body_json must arrive with an empty body.
    EXPECT_EQ(s.body, c.body.value_or("")) << c.what;
    // The declared length is the body's byte count, e.g. 14 for {"pin":"1234"} and 2 for {}.
    auto length = s.header("Content-Length");
    EXPECT_EQ(length ? std::optional<std::string>(*length) : std::nullopt, c.content_length)
        << c.what;
    // When both headers arrive, Authorization must come before Content-Type. The loop keeps the
    // last index at which each name appears.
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

// A success gives the decoded answer text. A failure gives "HTTP error", the status and the body,
// which may be empty, as it is for 500.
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
    // The pin is the server's own fingerprint, so every request gets through and only the answer
    // decides the outcome.
    a.cert_fingerprint = device.id.fingerprint;
    auto r = qlm_api_request(a);
    ASSERT_EQ(r.ok(), c.ok) << c.path;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.text) << c.path;
  }
}

// A pin to a different identity fails before any request is written. The error names only the URL,
// and the server records nothing.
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

// The answer as the page receives it, escaped while it arrives, must be the very JSON string of
// the answer's text: every kind of byte, every charset rule, and the ways a large body leaves
// the escaping (a bad byte or a burst of escapes several chunks in) or never takes it.
TEST(ApiRequest, AnswerAsJsonIsTheJsonStringOfTheTextToTheByte) {
  // Joins times copies of piece into one string.
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
      out += piece;
    return out;
  };
  // Entries as a listing has them (about one byte in ten escaped), with multi-byte characters:
  // several chunks, so that chunks end inside escapes and characters.
  const std::string big =
      repeat("{\"name\":\"IMG_0001.jpg\",\"path\":\"/s/caf\xC3\xA9 \xE6\x97\xA5 "
             "\\\\x\\\"y.jpg\",\"size\":123456},",
             20000);
  struct Case {
    const char* what;
    Reply reply;
    std::string want; // the JSON string; empty: the library's string of `text` below
    std::string text = {};
  };
  // A reply whose Content-Type is application/json unless another type is given. Passing nullopt
  // sends no Content-Type header.
  const auto reply = [](std::string body, std::optional<std::string> type = "application/json") {
    Reply r;
    if (type)
      r.headers.emplace_back("Content-Type", *type);
    r.body = std::move(body);
    return r;
  };
  // Sends the first at bytes of the body, waits 50 ms, then sends the rest, so the client receives
  // the body as two separate parts split at that offset.
  const auto split = [](Reply r, std::size_t at) {
    r.body_prefix = at;
    r.delay_in_body = std::chrono::milliseconds(50);
    return r;
  };
  // Sent without a Content-Length, so the length of this body is not stated up front.
  Reply unstated = reply("x\"y\\z");
  unstated.omit_content_length = true;
  Reply no_content = reply("");
  no_content.status = 204;
  // In the cut-between-chunks case the split falls at byte 1001. That offset is odd within a run
  // of two-byte characters, so the first part ends in the middle of one. In the last case, each of
  // the 200000 control bytes takes six bytes once escaped, adding about a million bytes.
  std::vector<Case> cases = {
      {"quotes and backslashes", reply("{\"a\":\"x\\\"y\",\"p\":\"C:\\\\d\"}"),
       R"("{\"a\":\"x\\\"y\",\"p\":\"C:\\\\d\"}")"},
      {"controls", reply(std::string("t\tn\nr\rb\bf\fz\0e\x1b d\x7f/", 18)),
       "\"t\\tn\\nr\\rb\\bf\\fz\\u0000e\\u001b d\x7f/\""},
      {"non-ASCII", reply("caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"),
       "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {"invalid UTF-8", reply("a\xFF\xC3(b\xE6\x97"),
       "\"a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD\""},
      {"a character cut at the end", reply("ok\xE6\x97"), "\"ok\xEF\xBF\xBD\""},
      {"Latin-1 by its charset", reply("Ren\xE9 \"q\"", "text/plain; charset=ISO-8859-1"),
       "\"Ren\xC3\xA9 \\\"q\\\"\""},
      {"UTF-8 byte-order mark", reply("\xEF\xBB\xBF{\"ok\":true}"), R"("{\"ok\":true}")"},
      {"UTF-16 byte-order mark",
       reply(std::string("\xFF\xFE"
                         "a\0\"\0",
                         6),
             std::nullopt),
       R"("a\"")"},
      {"empty", reply(""), R"("")"},
      {"no content", no_content, R"("")"},
      {"no stated length", unstated, R"("x\"y\\z")"},
      {"a character cut between chunks", split(reply(repeat("\xC3\xA9", 1500) + "\""), 1001), "",
       repeat("\xC3\xA9", 1500) + "\""},
      {"a large body", reply(big), "", big},
      {"a bad byte chunks in", split(reply(big + "\xFF" + big), big.size()), "",
       big + "\xEF\xBF\xBD" + big},
      {"escapes past the room chunks in", reply(big + repeat("\x01", 200000)), "",
       big + repeat("\x01", 200000)},
  };
  // Each case is served at /c followed by its index; at() throws for any other target. replies is
  // declared before the server, so it outlives the handler that reads it by reference.
  std::map<std::string, Reply> replies;
  for (std::size_t i = 0; i < cases.size(); ++i)
    replies["/c" + std::to_string(i)] = cases[i].reply;
  test::TlsTestServer server(test::make_identity(),
                             [&replies](const SeenRequest& r) { return replies.at(r.target); });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const auto a = args("GET", server.url("/c" + std::to_string(i)));
    // Fetches the answer already encoded as a JSON string. The plain request on the same URL below
    // must then agree with it.
    const auto json = qlm_api_request_as_json(a);
    ASSERT_TRUE(json) << json.error();
    const std::string want = c.want.empty() ? to_compact_json(nlohmann::json(c.text)) : c.want;
    // Compared with ==, printing only the first 120 bytes, because a mismatch on the large bodies
    // would otherwise print megabytes.
    EXPECT_TRUE(*json == want) << json->substr(0, 120);
    const auto text = qlm_api_request(a);
    ASSERT_TRUE(text) << text.error();
    // The plain text, encoded by the library, must give the very same string, so both forms decode
    // the body the same way.
    EXPECT_TRUE(to_compact_json(nlohmann::json(*text)) == want);
  }
}

// On a failure, both forms must give the same error text, both for HTTP errors and for a
// connection that cannot be made.
TEST(ApiRequest, AnswerAsJsonFailsWithTheSameTexts) {
  Device device;
  for (const std::string path : {"/html404", "/empty500", "/denied"}) {
    auto a = args("GET", device.server.url(path));
    const auto text = qlm_api_request(a);
    const auto json = qlm_api_request_as_json(a);
    ASSERT_FALSE(text) << path;
    ASSERT_FALSE(json) << path;
    EXPECT_EQ(json.error(), text.error());
  }
  // Nothing listens on port 1 of the loopback, so this send fails with no server involved.
  auto unreachable = args("GET", "https://127.0.0.1:1/x");
  EXPECT_EQ(qlm_api_request_as_json(unreachable).error(), qlm_api_request(unreachable).error());
}

} // namespace
} // namespace qlm
