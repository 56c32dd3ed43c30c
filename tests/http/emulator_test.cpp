// qlm_api_request against the device emulator, as the page uses it for pairing and listing.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/handlers.hpp"

extern char** environ;

namespace qlm {
namespace {

// Starts the emulator on a free port and reads its readiness line.
class Emulator {
public:
  explicit Emulator(std::vector<std::string> extra) {
    std::vector<std::string> args = {QLM_FAKE_DEVICE, "--port", "0", "--die-with-parent"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    ::close(out[0]);
    ready_ = nlohmann::json::parse(line, nullptr, false);
  }
  ~Emulator() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ready_.is_object() && ready_.contains("ports"); }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(ready_["ports"][0].get<int>()) + path;
  }
  std::string fingerprint() const { return ready_["fingerprint"].get<std::string>(); }

private:
  pid_t pid_ = -1;
  nlohmann::json ready_;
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
