/*
 * Lists the machine's IPv4 and IPv6 interface addresses and wraps an IPv4 UDP socket in a
 * move-only UdpSocket that closes its descriptor on destruction. Endpoints and addresses are kept
 * in host byte order and converted only at the system-call boundary, by to_sockaddr on the way in
 * and ntohl/ntohs on the way out. A socket comes from bind; the option setters, send_to and
 * receive then act on its descriptor and report failure as false or an empty optional.
 */
#include "platform/network.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <utility>

#include "platform/file_system.hpp"

namespace qlm::platform {

namespace {
sockaddr_in to_sockaddr(const Ipv4Endpoint& e) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(e.address);
  sa.sin_port = htons(e.port);
  return sa;
}

// The netmask as a prefix length; -1 for a mask whose ones are not contiguous.
int prefix_length_of(std::uint32_t mask) {
  const int ones = std::popcount(mask);
  // Zero ones is handled apart because shifting a 32-bit value by 32 is undefined. Example:
  // 0xFFFFFF00 has 24 ones, and ~0 << 8 is 0xFFFFFF00, so 24; 0xFF00FF00 has 16 ones, but
  // 0xFFFF0000 differs, so -1.
  const std::uint32_t expected = ones == 0 ? 0 : ~std::uint32_t{0} << (32 - ones);
  return mask == expected ? ones : -1;
}
} // namespace

Result<std::vector<AdapterAddress>> list_adapter_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return err(os_error_text(errno));
  std::vector<AdapterAddress> out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // Some entries carry no address at all.
    if (!i->ifa_addr)
      continue;
    AdapterAddress a;
    a.adapter = i->ifa_name ? i->ifa_name : "";
    if (i->ifa_addr->sa_family == AF_INET) {
      a.family = AddressFamily::ipv4;
      a.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
      if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET)
        a.prefix_length = prefix_length_of(
            ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      // IPv6 entries are listed with their family only; no address or prefix is copied.
      a.family = AddressFamily::ipv6;
    } else {
      continue; // link-layer entries (AF_PACKET) are not addresses
    }
    out.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

std::optional<UdpSocket> UdpSocket::bind(Ipv4Endpoint local) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::nullopt;
  const sockaddr_in sa = to_sockaddr(local);
  // Closed here because no UdpSocket owns the descriptor yet.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return UdpSocket(fd);
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  close();
}

void UdpSocket::close() {
  if (fd_ >= 0)
    ::close(std::exchange(fd_, -1));
}

bool UdpSocket::enable_broadcast() {
  const int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  // Split into whole seconds and the rest in microseconds: 1500 ms gives 1 s and 500000 µs.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

std::optional<Ipv4Endpoint> UdpSocket::local_endpoint() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return std::nullopt;
  return Ipv4Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

bool UdpSocket::send_to(const Ipv4Endpoint& target, std::string_view payload) {
  const sockaddr_in sa = to_sockaddr(target);
  while (true) {
    const ssize_t n = ::sendto(fd_, payload.data(), payload.size(), 0,
                               reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n < 0 && errno == EINTR)
      continue;
    // A partial send counts as failure, as does any error other than EINTR.
    return n == static_cast<ssize_t>(payload.size());
  }
}

std::optional<Datagram> UdpSocket::receive(std::size_t capacity) {
  Datagram d;
  d.payload.resize(capacity);
  sockaddr_in from{};
  iovec iov{d.payload.data(), capacity};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  const ssize_t n = ::recvmsg(fd_, &msg, 0);
  if (n < 0)
    return std::nullopt;
  // A sender of another family cannot be expressed as an Ipv4Endpoint.
  if (from.sin_family != AF_INET)
    return std::nullopt;
  d.payload.resize(static_cast<std::size_t>(n));
  // MSG_TRUNC means the datagram was longer than capacity and its tail was dropped; payload keeps
  // the first n bytes.
  d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  d.sender = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
  return d;
}

std::string format_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

} // namespace qlm::platform
