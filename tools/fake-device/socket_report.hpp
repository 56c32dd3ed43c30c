#pragma once
// What the accepted socket of a request is set to, read back from the kernel. The library hides
// the socket from the handlers, so it is found among this process's descriptors by its two ends.
#include <httplib.h>

#include <optional>

namespace fake_device {

struct SocketReport {
  bool tcp_no_delay = false;
  int remote_port = -1; // names the connection: requests that share it share one socket
};

// Empty when no open socket of this process has the request's two ends (it closed meanwhile).
std::optional<SocketReport> report_socket_of(const httplib::Request& req);

} // namespace fake_device
