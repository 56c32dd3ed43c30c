#pragma once
// One JSON line per request, appended and flushed before the answer goes out, so a client
// test may read the log as soon as its request has returned.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <string>

namespace fake_device {

class RequestLog {
public:
  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Throws std::runtime_error when the file cannot be opened.
  void open(const std::string& path);
  void write(const nlohmann::json& entry);

private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
};

} // namespace fake_device
