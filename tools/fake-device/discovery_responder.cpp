/*
 * Answers UDP discovery datagrams on a background thread. The constructor binds the socket and
 * then starts run(), which polls, logs every datagram and replies only to those that start with
 * the discover prefix. The destructor stops and joins that thread before it closes the socket, so
 * the loop never works on a closed descriptor.
 */
#include "discovery_responder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fake_device {

// The fields are joined with colons in a fixed order, and a negative announce_port means the API
// port is used. For example, id "fake-device-1", announce_port -1, api_port 8444, tv false and
// name "Fake Device" give "QLM_RESPONSE:fake-device-1:8444:false:Fake Device".
std::string discovery_reply(const DiscoveryOptions& o, int api_port) {
  return "QLM_RESPONSE:" + o.id + ":" +
         std::to_string(o.announce_port >= 0 ? o.announce_port : api_port) + ":" +
         (o.tv ? "true" : "false") + ":" + o.name;
}

DiscoveryResponder::DiscoveryResponder(const DiscoveryOptions& options, int api_port,
                                       RequestLog& log)
    : options_(options), api_port_(api_port), log_(log) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    throw std::runtime_error(std::string("udp socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options.port));
  // Each failure path closes the socket itself before throwing, because the destructor does not
  // run when the constructor throws.
  if (::inet_pton(AF_INET, options.bind_address.c_str(), &addr.sin_addr) != 1) {
    ::close(fd_);
    throw std::runtime_error("not an IPv4 address: " + options.bind_address);
  }
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("cannot bind UDP " + options.bind_address + ":" +
                             std::to_string(options.port) + ": " + why);
  }
  // With port 0 the kernel chooses the port, and getsockname reads it back so that bound_port()
  // reports the real one.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  bound_port_ = ntohs(addr.sin_port);
  // The thread starts last, after fd_ and bound_port_ are set, since run() reads both.
  thread_ = std::thread([this] { run(); });
}

DiscoveryResponder::~DiscoveryResponder() {
  // run() sees stop_ within one 200 ms poll timeout, so the join waits at most about that long.
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  if (fd_ >= 0)
    ::close(fd_);
}

void DiscoveryResponder::run() {
  static const std::string kRequest = "QLM_DISCOVER:";
  char buf[2048];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The timeout, not a datagram, is what lets the loop notice stop_. Timeouts and errors simply
    // go round again.
    if (::poll(&p, 1, 200) <= 0)
      continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
      continue;
    std::string payload(buf, static_cast<size_t>(n));
    char ip[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    // rfind at position 0 is a starts-with test. Every datagram is logged, whether it is answered
    // or not.
    bool is_request = payload.rfind(kRequest, 0) == 0;
    log_.write({{"method", "UDP"},
                {"from", std::string(ip) + ":" + std::to_string(ntohs(from.sin_port))},
                {"payload", payload},
                {"answered", is_request}});
    if (!is_request)
      continue;
    // Configured replies replace the built reply entirely. Each one goes as its own datagram to
    // the sender's address, using the length that recvfrom returned.
    std::vector<std::string> replies = options_.replies;
    if (replies.empty())
      replies.push_back(discovery_reply(options_, api_port_));
    for (const auto& r : replies)
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

} // namespace fake_device
