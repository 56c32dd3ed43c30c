#pragma once
// The network pieces that LAN discovery needs: the machine's adapter addresses and a UDP socket.
// Addresses are IPv4 in host byte order (192.168.1.20 is 0xC0A80114).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace qlm::platform {

enum class AddressFamily { ipv4, ipv6, other };

// One address of one adapter, in the system's order.
struct AdapterAddress {
  std::string adapter;
  AddressFamily family = AddressFamily::other;
  std::uint32_t ipv4 = 0;
  int prefix_length = -1; // of the address's own on-link prefix; -1 when the system gives none
};

// getifaddrs: every adapter whatever its state. Fails with the system's text.
Result<std::vector<AdapterAddress>> list_adapter_addresses();

struct Ipv4Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  bool operator==(const Ipv4Endpoint&) const = default;
};

struct Datagram {
  std::string payload;
  Ipv4Endpoint sender;
  bool truncated = false; // longer than the buffer: the payload holds only its start
};

// A UDP socket over IPv4, closed when destroyed.
class UdpSocket {
public:
  // Bound to `local` (0.0.0.0:0 for any address and an ephemeral port); nullopt when binding fails.
  static std::optional<UdpSocket> bind(Ipv4Endpoint local);
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  bool enable_broadcast();
  bool set_receive_timeout(std::chrono::milliseconds timeout);
  // The port the socket is bound to.
  std::optional<Ipv4Endpoint> local_endpoint() const;
  bool send_to(const Ipv4Endpoint& target, std::string_view payload);
  // One datagram into a buffer of `capacity` bytes; nullopt on failure or time-out.
  std::optional<Datagram> receive(std::size_t capacity);
  void close();

private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

std::string format_ipv4(std::uint32_t address);

} // namespace qlm::platform
