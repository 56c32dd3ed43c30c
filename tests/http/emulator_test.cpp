// qlm_api_request against the device emulator, as the page uses it for pairing and listing.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/api_request.hpp"
#include "tests/fake_device/fake_device_process.hpp"

namespace qlm {
namespace {

// The emulator on a free port; ok() is false when it did not become ready.
class Emulator {
public:
  explicit Emulator(std::vector<std::string> extra) {
    try {
      process_ = std::make_unique<testing::FakeDeviceProcess>(std::move(extra));
    } catch (const std::exception&) {
    }
  }
  bool ok() const { return process_ != nullptr; }
  std::string url(const std::string& path) const { return process_->base_url() + path; }
  std::string fingerprint() const { return process_->fingerprint(); }

private:
  std::unique_ptr<testing::FakeDeviceProcess> process_;
};

ApiRequestArgs call(std::string method, std::string url) {
  ApiRequestArgs a;
  a.method = std::move(method);
  a.url = std::move(url);
  return a;
}

TEST(Emulator, PairsWithThePinThenTalksPinned) {
  Emulator device({"--pin", "4321"});
  ASSERT_TRUE(device.ok());

  auto wrong = call("post", device.url("/api/auth"));
  wrong.body_json = R"({"pin":"0000"})";
  auto refused = qlm_api_request(wrong);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("HTTP error 401: ")) << refused.error();

  auto right = call("post", device.url("/api/auth"));
  right.body_json = R"({"pin":"4321"})";
  auto paired = qlm_api_request(right);
  ASSERT_TRUE(paired) << paired.error();
  auto answer = nlohmann::json::parse(*paired);
  std::string token = answer.value("token", "");
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(answer.value("certFingerprint", ""), device.fingerprint());

  auto volumes = call("GET", device.url("/api/volumes"));
  volumes.token = token;
  volumes.cert_fingerprint = device.fingerprint();
  auto listed = qlm_api_request(volumes);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(nlohmann::json::parse(*listed).is_array());

  volumes.token.reset();
  auto anonymous = qlm_api_request(volumes);
  ASSERT_FALSE(anonymous);
  EXPECT_TRUE(anonymous.error().starts_with("HTTP error 401: ")) << anonymous.error();
}

TEST(Emulator, BrokenAndReencodedBodies) {
  char root[] = "/tmp/qlm-http-root-XXXXXX";
  ASSERT_NE(::mkdtemp(root), nullptr);
  const std::string name = "Caf\xC3\xA9.txt";
  std::FILE* f = std::fopen((std::string(root) + "/" + name).c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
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
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].value("name", ""), name);
  std::remove((std::string(root) + "/" + name).c_str());
  ::rmdir(root);
}

} // namespace
} // namespace qlm
