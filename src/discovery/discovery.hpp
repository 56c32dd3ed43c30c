#pragma once
// LAN discovery: "QLM_DISCOVER:" broadcast to UDP port 8086 on every local IPv4 subnet, then the
// devices' "QLM_RESPONSE:" replies for as long as the caller listens. The network and the clock
// come in through DiscoveryIo so that tests can script them; `discover_devices` wires the real
// ones.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/network.hpp"
#include "support/result.hpp"
#include "types/arguments.hpp"
#include "types/records.hpp"

namespace qlm {

inline constexpr std::string_view kDiscoverRequest = "QLM_DISCOVER:";
inline constexpr std::string_view kReplyPrefix = "QLM_RESPONSE:";
inline constexpr std::uint16_t kDiscoveryPort = 8086;
inline constexpr std::uint16_t kDefaultApiPort = 8085;
inline constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFF; // 255.255.255.255
inline constexpr int kAnnouncePasses = 3;
inline constexpr std::chrono::milliseconds kPauseAfterPass{50};
inline constexpr std::chrono::milliseconds kReceiveTimeout{150};
inline constexpr std::chrono::milliseconds kPauseAfterFailedReceive{50};
inline constexpr std::size_t kReceiveBufferBytes = 1024;

struct DiscoveryIo {
  std::function<Result<std::vector<platform::AdapterAddress>>()> list_adapters;
  // Binds the socket to 0.0.0.0:0; false when that fails.
  std::function<bool()> open_socket;
  std::function<bool()> enable_broadcast;
  std::function<bool(std::chrono::milliseconds)> set_receive_timeout;
  std::function<bool(const platform::Ipv4Endpoint&, std::string_view)> send_to;
  std::function<std::optional<platform::Datagram>(std::size_t capacity)> receive;
  std::function<void()> close_socket;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The directed broadcast of every qualifying IPv4 address, in the system's order, duplicates
// kept; 255.255.255.255 alone when the enumeration fails or qualifies nothing.
std::vector<platform::Ipv4Endpoint>
discovery_targets(const Result<std::vector<platform::AdapterAddress>>& adapters);

// The port piece of a reply: "+"? digits, 0 to 65535; anything else gives 8085.
std::uint16_t reply_port(std::string_view piece);

// One reply datagram as a device record, or nullopt when it is not a reply.
std::optional<DiscoveredDevice> read_discovery_reply(std::string_view payload,
                                                     std::uint32_t sender_address);

std::vector<DiscoveredDevice> discover_devices_with(const DiscoveryIo& io,
                                                    std::uint64_t timeout_ms);

// The real network and clock.
DiscoveryIo system_discovery_io();

struct DiscoverDevicesArgs {
  std::uint64_t timeout_ms = 0;

  static Result<DiscoverDevicesArgs> read(const Arguments& a) {
    DiscoverDevicesArgs r;
    QLM_TRY_ASSIGN(r.timeout_ms, a.unsigned64("timeoutMs"));
    return r;
  }
};

// The command: every reply heard within the timeout, over the real network.
std::vector<DiscoveredDevice> discover_devices(const DiscoverDevicesArgs& args);

} // namespace qlm
