// LAN discovery of the devices ready to be paired.
#include "discovery/discovery.hpp"

#include <memory>
#include <thread>

#include "support/text.hpp"

namespace qlm {

namespace {
bool is_loopback(std::uint32_t a) {
  return (a >> 24) == 127;
}
bool is_link_local(std::uint32_t a) {
  return (a >> 16) == 0xA9FE;
} // 169.254.0.0/16
} // namespace

// Adapters that fail to list are treated like an empty list.
std::vector<platform::Ipv4Endpoint>
discovery_targets(const Result<std::vector<platform::AdapterAddress>>& adapters) {
  std::vector<platform::Ipv4Endpoint> targets;
  if (adapters.ok()) {
    for (const auto& a : *adapters) {
      if (a.family != platform::AddressFamily::ipv4)
        continue;
      if (is_loopback(a.ipv4) || is_link_local(a.ipv4))
        continue;
      if (a.prefix_length < 0 || a.prefix_length > 32)
        continue; // no prefix contains it
      const std::uint32_t host_bits = a.prefix_length == 0
                                          ? ~std::uint32_t{0}
                                          : (std::uint32_t{1} << (32 - a.prefix_length)) - 1;
      targets.push_back({a.ipv4 | host_bits, kDiscoveryPort});
    }
  }
  if (targets.empty())
    targets.push_back({kLimitedBroadcast, kDiscoveryPort});
  return targets;
}

std::uint16_t reply_port(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+')
    piece.remove_prefix(1);
  if (piece.empty())
    return kDefaultApiPort;
  // Checking after each digit keeps the value below 655360, so it cannot wrap; "70000", "80a" and
  // "+" all give 8085, while "+0" gives 0.
  std::uint32_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9')
      return kDefaultApiPort;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535)
      return kDefaultApiPort;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<DiscoveredDevice> read_discovery_reply(std::string_view payload,
                                                     std::uint32_t sender_address) {
  const std::string text = utf8_lossy(payload);
  std::string_view rest = text;
  if (rest.substr(0, kReplyPrefix.size()) != kReplyPrefix)
    return std::nullopt;
  // A doubled prefix reads like a single one.
  while (rest.substr(0, kReplyPrefix.size()) == kReplyPrefix)
    rest.remove_prefix(kReplyPrefix.size());
  // "QLM_RESPONSE:abc:8085:true:Den: TV" splits into "abc", "8085", "true", "Den", " TV"; fewer
  // than four pieces, that is fewer than three colons after the prefix, is not a reply.
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t colon = rest.find(':', start);
    if (colon == std::string_view::npos) {
      pieces.push_back(rest.substr(start));
      break;
    }
    pieces.push_back(rest.substr(start, colon - start));
    start = colon + 1;
  }
  if (pieces.size() < 4)
    return std::nullopt;
  DiscoveredDevice d;
  // The address comes from the datagram's sender, never from the payload.
  d.ip = platform::format_ipv4(sender_address);
  d.id = std::string(pieces[0]);
  d.port = reply_port(pieces[1]);
  d.is_tv = pieces[2] == "true";
  // The name is everything after the third colon, its own colons included.
  d.name = std::string(rest.substr(static_cast<std::size_t>(pieces[3].data() - rest.data())));
  return d;
}

std::vector<DiscoveredDevice> discover_devices_with(const DiscoveryIo& io,
                                                    std::uint64_t timeout_ms) {
  const auto targets = discovery_targets(io.list_adapters());
  std::vector<DiscoveredDevice> found;
  // When binding fails, nothing is sent and no socket is left to close.
  if (!io.open_socket())
    return found;
  (void)io.enable_broadcast();
  (void)io.set_receive_timeout(kReceiveTimeout);

  // Every target gets kAnnouncePasses requests with a pause after each pass, all before the
  // listening time starts counting.
  for (int pass = 0; pass < kAnnouncePasses; ++pass) {
    for (const auto& target : targets)
      (void)io.send_to(target, kDiscoverRequest);
    io.sleep(kPauseAfterPass);
  }

  const auto start = io.now();
  while (true) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(io.now() - start);
    // A timeout of 0 ends at once; a negative elapsed time, which only a scripted clock can give,
    // keeps listening.
    if (elapsed.count() >= 0 && static_cast<std::uint64_t>(elapsed.count()) >= timeout_ms)
      break;
    auto datagram = io.receive(kReceiveBufferBytes);
    // A datagram that did not fit the buffer is dropped like a failed receive; the pause and the
    // loop's time check then follow.
    if (!datagram || datagram->truncated) {
      io.sleep(kPauseAfterFailedReceive);
      continue;
    }
    auto device = read_discovery_reply(datagram->payload, datagram->sender.address);
    if (!device)
      continue;
    // Replies are matched by id, so the first reply of each device is kept and later ones, even
    // from another address, are ignored.
    bool known = false;
    for (const auto& f : found)
      known = known || f.id == device->id;
    if (!known)
      found.push_back(std::move(*device));
  }
  io.close_socket();
  return found;
}

DiscoveryIo system_discovery_io() {
  // Every lambda shares this one socket slot; all but open_socket use it unchecked, so they are
  // valid only after open_socket returned true, which is the order discover_devices_with keeps.
  auto socket = std::make_shared<std::optional<platform::UdpSocket>>();
  DiscoveryIo io;
  io.list_adapters = [] { return platform::list_adapter_addresses(); };
  io.open_socket = [socket] {
    *socket = platform::UdpSocket::bind({0, 0});
    return socket->has_value();
  };
  io.enable_broadcast = [socket] { return (*socket)->enable_broadcast(); };
  io.set_receive_timeout = [socket](std::chrono::milliseconds t) {
    return (*socket)->set_receive_timeout(t);
  };
  io.send_to = [socket](const platform::Ipv4Endpoint& to, std::string_view payload) {
    return (*socket)->send_to(to, payload);
  };
  io.receive = [socket](std::size_t capacity) { return (*socket)->receive(capacity); };
  io.close_socket = [socket] { socket->reset(); };
  io.now = [] { return std::chrono::steady_clock::now(); };
  io.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return io;
}

std::vector<DiscoveredDevice> discover_devices(const DiscoverDevicesArgs& args) {
  return discover_devices_with(system_discovery_io(), args.timeout_ms);
}

} // namespace qlm
