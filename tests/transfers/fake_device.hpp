#pragma once
// Starts the device emulator on a free 127.0.0.1 port for one test, reads its readiness line,
// and gives access to its storage folder and request log. Stopped (SIGTERM) when dropped.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/temp_dir.hpp"
#include "device/http_client.hpp"
#include "tests/fake_device/fake_device_process.hpp"

namespace qlm::testing {

inline const char* kToken = "test-token";

class FakeDevice {
public:
  explicit FakeDevice(std::vector<std::string> extra = {}) {
    root_ = dir_ / "root";
    log_ = dir_ / "requests.jsonl";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(dir_ / "installs");
    std::vector<std::string> args = {
        "--root",        root_.string(), "--token",    kToken,
        "--request-log", log_.string(),  "--installs", (dir_ / "installs").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<FakeDeviceProcess>(std::move(args));
    port_ = process_->port();
    fingerprint_ = process_->fingerprint();
  }
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string base_url() const { return "https://" + address(); }
  const std::string& fingerprint() const { return fingerprint_; }
  // The folder that serves /storage/emulated/0.
  const std::filesystem::path& root() const { return root_; }

  // Every logged request to `path` (all of them for an empty path), in arrival order.
  std::vector<nlohmann::json> requests(const std::string& path = "") const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.empty())
        continue;
      auto j = nlohmann::json::parse(line);
      if (path.empty() || j.value("path", "") == path)
        out.push_back(std::move(j));
    }
    return out;
  }

private:
  TempDir dir_;
  std::filesystem::path root_, log_;
  std::unique_ptr<FakeDeviceProcess> process_;
  int port_ = 0;
  std::string fingerprint_;
};

// A download ticket for one device path, asked for as the page would.
inline std::string ticket_for(const FakeDevice& dev, const std::string& remote) {
  auto client = build_http_client(dev.fingerprint());
  EXPECT_TRUE(client.ok());
  HttpRequest req;
  req.method = HttpMethod::post;
  req.url = dev.base_url() + "/api/download-ticket";
  req.bearer(kToken);
  req.json(nlohmann::json{{"path", remote}}.dump());
  auto answer = client->send(req);
  EXPECT_TRUE(answer.ok() && answer->head.success());
  return nlohmann::json::parse(answer->body).at("ticket").get<std::string>();
}

} // namespace qlm::testing
