#pragma once
// Answers the companion's "QLM_DISCOVER:" datagrams, to the sender only. It never sends a
// datagram of its own accord, so it cannot flood a network.
#include "options.hpp"
#include "request_log.hpp"

#include <atomic>
#include <string>
#include <thread>

namespace fake_device {

class DiscoveryResponder {
public:
  // Throws std::runtime_error when the socket cannot be bound.
  DiscoveryResponder(const DiscoveryOptions& options, int api_port, RequestLog& log);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  int bound_port() const { return bound_port_; }

private:
  void run();

  DiscoveryOptions options_;
  int api_port_;
  RequestLog& log_;
  int fd_ = -1;
  int bound_port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string discovery_reply(const DiscoveryOptions& options, int api_port);

} // namespace fake_device
