// qlm_api_request against the device emulator, as the page uses it for pairing and listing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/api_request.hpp"
#include "device/http_client.hpp"
#include "tests/fake_device/fake_device_process.hpp"
#include "tests/fake_device/https_probe.hpp"

namespace qlm {
namespace {

// The emulator on a free port; ok() is false when it did not become ready.
class Emulator {
public:
  // Any exception from starting the fake device is swallowed and leaves process_ null, so each
  // test checks ok() with ASSERT before it calls url() or fingerprint().
  explicit Emulator(std::vector<std::string> extra) {
    try {
      process_ = std::make_unique<testing::FakeDeviceProcess>(std::move(extra));
    } catch (const std::exception&) {
    }
  }
  bool ok() const { return process_ != nullptr; }
  // Dereferences process_ without a check, so call it only after ok() is true.
  std::string url(const std::string& path) const { return process_->base_url() + path; }
  std::string fingerprint() const { return process_->fingerprint(); }

private:
  std::unique_ptr<testing::FakeDeviceProcess> process_;
};

// Fills in only the method and URL; the token, pin fingerprint and body keep their defaults until
// a test sets them.
ApiRequestArgs call(std::string method, std::string url) {
  ApiRequestArgs a;
  a.method = std::move(method);
  a.url = std::move(url);
  return a;
}

TEST(Emulator, PairsWithThePinThenTalksPinned) {
  Emulator device({"--pin", "4321"});
  ASSERT_TRUE(device.ok());

  // A wrong pin must fail with the status in the error text, which shows the emulator checks the
  // pin.
  auto wrong = call("post", device.url("/api/auth"));
  wrong.body_json = R"({"pin":"0000"})";
  auto refused = qlm_api_request(wrong);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("HTTP error 401: ")) << refused.error();

  auto right = call("post", device.url("/api/auth"));
  right.body_json = R"({"pin":"4321"})";
  auto paired = qlm_api_request(right);
  ASSERT_TRUE(paired) << paired.error();
  // The pairing answer carries both the token and the certificate fingerprint the client should
  // pin later.
  auto answer = nlohmann::json::parse(*paired);
  std::string token = answer.value("token", "");
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(answer.value("certFingerprint", ""), device.fingerprint());

  auto volumes = call("GET", device.url("/api/volumes"));
  volumes.token = token;
  // The token and the fingerprint from pairing are used together, so this listing is both
  // authenticated and pinned.
  volumes.cert_fingerprint = device.fingerprint();
  auto listed = qlm_api_request(volumes);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(nlohmann::json::parse(*listed).is_array());

  // The same pinned request without a token must be refused, which shows the listing above passed
  // because of the token.
  volumes.token.reset();
  auto anonymous = qlm_api_request(volumes);
  ASSERT_FALSE(anonymous);
  EXPECT_TRUE(anonymous.error().starts_with("HTTP error 401: ")) << anonymous.error();
}

TEST(Emulator, BrokenAndReencodedBodies) {
  // mkdtemp replaces the XXXXXX in place, so root holds the real directory path afterwards.
  char root[] = "/tmp/qlm-http-root-XXXXXX";
  ASSERT_NE(::mkdtemp(root), nullptr);
  // The name has a non-ASCII character in UTF-8, so its bytes change when the device re-encodes it
  // as ISO-8859-1.
  const std::string name = "Caf\xC3\xA9.txt";
  std::FILE* f = std::fopen((std::string(root) + "/" + name).c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The volumes fault cuts that body short, so the client must report a body decoding error, while
  // the browse fault only changes the stated charset.
  Emulator device({"--root", root, "--token", "tok", "--fault", "/api/volumes:drop-after=5",
                   "--fault", "/api/browse:charset=ISO-8859-1"});
  ASSERT_TRUE(device.ok());
  auto volumes = call("GET", device.url("/api/volumes"));
  volumes.token = "tok";
  auto dropped = qlm_api_request(volumes);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "error decoding response body");

  auto browse = call("GET", device.url("/api/browse?path=%2Fstorage%2Femulated%2F0"));
  browse.token = "tok";
  auto listed = qlm_api_request(browse);
  ASSERT_TRUE(listed) << listed.error();
  // The device sent the name in ISO-8859-1 and said so; the answer is UTF-8 again.
  auto items = nlohmann::json::parse(*listed).at("items");
  // The root holds just the one empty file created above, so exactly one item is listed.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].value("name", ""), name);
  std::remove((std::string(root) + "/" + name).c_str());
  ::rmdir(root);
}

// Header names are case-insensitive: a device, or a proxy on the phone, may send
// "content-type" or "CONTENT-LENGTH". The charset and the stated length must count all the same.
TEST(Emulator, AnswerHeadersCountWhateverTheCaseOfTheirNames) {
  char root[] = "/tmp/qlm-http-root-XXXXXX";
  ASSERT_NE(::mkdtemp(root), nullptr);
  const std::string name = "Caf\xC3\xA9.txt";
  const std::string file = std::string(root) + "/" + name;
  // 3000 bytes is well above the 1000-byte whole-answer limit set below, so a buffered download
  // must be refused while a streamed one is not.
  const std::string bytes(3000, 'b');
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const std::string device_file = "/storage/emulated/0/" + name;

  // Each round starts a fresh emulator, first with the header names as the library writes them,
  // then in lower case and then in upper case.
  for (std::string header_case : {"", "lower", "upper"}) {
    SCOPED_TRACE(header_case.empty() ? "as the library writes them" : header_case);
    // When header_case is empty this stays empty, and "/api/download:" then carries no fault
    // option at all.
    const std::string with = header_case.empty() ? "" : ",header-case=" + header_case;
    Emulator device({"--root", root, "--token", "tok", "--fault",
                     "/api/browse:charset=ISO-8859-1" + with, "--fault", "/api/download:" + with});
    ASSERT_TRUE(device.ok());
    ClientLimits limits = default_limits(ClientForm::async, device.fingerprint());
    limits.whole_answer_limit_bytes = 1000;
    limits.deadline_ms = 4000;
    auto client = make_http_client(device.fingerprint(), ClientForm::async, limits);
    ASSERT_TRUE(client) << client.error();
    // Yields an empty ticket when the ticket request fails, so a broken ticket step surfaces later
    // as a failed download.
    auto ticket = [&]() -> std::string {
      HttpRequest r;
      r.method = HttpMethod::post;
      r.url = device.url("/api/download-ticket");
      r.bearer("tok").json(nlohmann::json{{"path", device_file}}.dump());
      auto answer = client->send(r);
      if (!answer || !answer->head.success())
        return "";
      return nlohmann::json::parse(answer->text()).value("ticket", "");
    };
    // Every call fetches a fresh ticket, so the streamed and the buffered downloads below each use
    // their own ticket.
    auto download = [&]() {
      HttpRequest r;
      r.url = device.url("/api/download");
      r.query = {{"ticket", ticket()}, {"path", device_file}};
      r.bearer("tok");
      return r;
    };

    // The listing came in ISO-8859-1 and said so: the text is UTF-8 again.
    HttpRequest browse;
    browse.url = device.url("/api/browse");
    browse.query = {{"path", "/storage/emulated/0"}};
    browse.bearer("tok");
    auto listed = client->send(browse);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->head.content_type,
              std::optional<std::string>("application/json; charset=ISO-8859-1"));
    auto items = nlohmann::json::parse(listed->text()).at("items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].value("name", ""), name);

    // A download's progress total is the stated length.
    std::optional<std::uint64_t> stated;
    std::size_t received = 0;
    // The head callback records the stated length and the chunk callback counts the bytes;
    // returning true keeps the transfer going, and streaming is not held to the 1000-byte
    // whole-answer limit.
    auto streamed = client->stream(
        download(),
        [&](const HttpHead& head) {
          stated = head.content_length;
          return true;
        },
        [&](std::string_view chunk) {
          received += chunk.size();
          return true;
        });
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ(stated, std::optional<std::uint64_t>(bytes.size()));
    EXPECT_EQ(received, bytes.size());

    // A stated length past the limit fails on the head, before the body (here stalled after 10
    // bytes) is waited for.
    testing::HttpRequest set;
    set.method = "POST";
    set.url = device.url("/_fake/faults");
    nlohmann::json stall{{"stallAfter", 10}};
    // The header case is set again so that the stalled answer uses the same casing as the rest of
    // this round.
    if (!header_case.empty())
      stall["headerCase"] = header_case;
    set.json_body = nlohmann::json{{"endpoints", {{"/api/download", stall}}}}.dump();
    // The fault is set through the fake device's control endpoint with a separate probe, outside
    // the client under test.
    ASSERT_EQ(testing::https(set).status, 200);
    auto start = std::chrono::steady_clock::now();
    auto whole = client->send(download());
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), answer_too_large_text(1000));
    // Three seconds is below the 4000 ms deadline, so a failure this fast must come from the
    // stated length of 3000 bytes, not from waiting on the stalled body.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  // The file is removed only after all three rounds have run.
  std::remove(file.c_str());
  ::rmdir(root);
}

} // namespace
} // namespace qlm
