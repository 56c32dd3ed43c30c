#pragma once
// Starts the device emulator on a free 127.0.0.1 port for one test, reads its readiness line,
// and gives access to its storage folder and request log. Stopped (SIGTERM) when dropped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.hpp"

extern char** environ;

namespace qlm::testing {

inline const char* kToken = "test-token";

class FakeDevice {
public:
  explicit FakeDevice(std::vector<std::string> extra = {}) {
    root_ = dir_ / "root";
    log_ = dir_ / "requests.jsonl";
    std::filesystem::create_directories(root_);
    std::vector<std::string> args = {FAKE_DEVICE_BIN,
                                     "--port",
                                     "0",
                                     "--root",
                                     root_.string(),
                                     "--token",
                                     kToken,
                                     "--request-log",
                                     log_.string(),
                                     "--installs",
                                     (dir_ / "installs").string(),
                                     "--die-with-parent"};
    std::filesystem::create_directories(dir_ / "installs");
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, FAKE_DEVICE_BIN, &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the device emulator");
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::FILE* f = fdopen(out[0], "r");
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF && c != '\n';)
      line.push_back(static_cast<char>(c));
    std::fclose(f);
    if (line.empty())
      throw std::runtime_error("the device emulator did not get ready");
    auto ready = nlohmann::json::parse(line);
    port_ = ready.at("ports").at(0).get<int>();
    fingerprint_ = ready.at("fingerprint").get<std::string>();
  }
  ~FakeDevice() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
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
  pid_t pid_ = -1;
  int port_ = 0;
  std::string fingerprint_;
};

} // namespace qlm::testing
