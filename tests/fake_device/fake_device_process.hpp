#pragma once
// Starts tools/fake-device for a test, waits for its readiness line and ends it with the test.
// Link qlm_fake_device_harness; the binary's path comes from QLM_FAKE_DEVICE_BIN.
#include <nlohmann/json.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

namespace qlm::testing {

class FakeDeviceProcess {
public:
  enum class Start {
    ready, // the constructor returns once the readiness line has come
    // a stop is already on its way when it starts (SIGTERM held pending until the emulator
    // waits for it); the constructor does not wait, and there is no readiness line to read
    stop_pending,
  };
  // Adds "--port 0" when args name no port, and "--die-with-parent". Throws std::runtime_error
  // with the emulator's standard error when it does not become ready within 30 s.
  explicit FakeDeviceProcess(std::vector<std::string> args, Start start = Start::ready);
  ~FakeDeviceProcess();
  FakeDeviceProcess(const FakeDeviceProcess&) = delete;
  FakeDeviceProcess& operator=(const FakeDeviceProcess&) = delete;

  const nlohmann::json& ready() const { return ready_; }
  int port(size_t i = 0) const { return ready_.at("ports").at(i).get<int>(); }
  std::string fingerprint() const { return ready_.at("fingerprint").get<std::string>(); }
  std::string root() const { return ready_.at("root").get<std::string>(); }
  std::string installs() const { return ready_.at("installs").get<std::string>(); }
  std::string base_url(size_t i = 0) const {
    return "https://127.0.0.1:" + std::to_string(port(i));
  }

  // The next readiness line (printed again after the certificate changes).
  nlohmann::json next_ready_line(int timeout_ms = 30000);
  // Ends the process (SIGTERM, then SIGKILL after grace_ms) and answers its wait status.
  int stop(int grace_ms = 10000);

private:
  std::string read_line(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string pending_;
  nlohmann::json ready_;
};

std::string fake_device_binary();

} // namespace qlm::testing
