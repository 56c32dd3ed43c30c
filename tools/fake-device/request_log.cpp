/*
 * Appends each JSON entry as one line to a file opened for appending, and flushes it at once;
 * writing before open succeeds does nothing.
 */
#include "request_log.hpp"

#include <stdexcept>

namespace fake_device {

RequestLog::~RequestLog() {
  if (file_ != nullptr)
    std::fclose(file_);
}

void RequestLog::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr)
    throw std::runtime_error("cannot open the request log " + path);
}

void RequestLog::write(const nlohmann::json& entry) {
  if (file_ == nullptr)
    return;
  // Invalid UTF-8 from a client must not stop the log.
  std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  // The lock keeps lines from concurrent requests whole and apart.
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

} // namespace fake_device
