/*
 * Checks discovery from its pieces up: which broadcast endpoints an adapter list yields, how one
 * port text and one reply text are read, then whole runs of discover_devices_with over a scripted
 * network. FakeNetwork answers each DiscoveryIo call from its script and keeps a clock that moves
 * only when the code sleeps or a receive waits, so send times, receive counts and the listening
 * window are checked to the millisecond. The last two cases use this machine's real loopback
 * sockets and adapter list.
 */
#include <gtest/gtest.h>

#include <deque>

#include "discovery/discovery.hpp"
#include "support/json_write.hpp"

namespace qlm {
namespace {

using platform::AdapterAddress;
using platform::AddressFamily;
using platform::Datagram;
using platform::Ipv4Endpoint;
using namespace std::chrono_literals;

// Packs four octets with the first one highest, as endpoints and adapter records hold addresses:
// ip(10, 0, 1, 255) is 0x0A0001FF.
constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

AdapterAddress v4(const char* adapter, std::uint32_t address, int prefix) {
  return {adapter, AddressFamily::ipv4, address, prefix};
}

TEST(DiscoveryTargets, DirectedBroadcastOfEachQualifyingAddress) {
  const std::vector<AdapterAddress> adapters = {
      v4("lo", ip(127, 0, 0, 1), 8),
      v4("eth0", ip(192, 168, 1, 20), 24),
      {"eth0", AddressFamily::ipv6, 0, 64},
      v4("eth1", ip(10, 0, 0, 5), 23),
      v4("eth2", ip(169, 254, 3, 4), 16),
      v4("eth3", ip(192, 168, 1, 77), 24), // same subnet again: a second target
      v4("tun0", ip(10, 8, 0, 6), 32),
      v4("odd", ip(172, 16, 5, 5), -1), // no prefix contains it
      v4("wide", ip(100, 64, 1, 2), 0),
  };
  EXPECT_EQ(discovery_targets(adapters),
            (std::vector<Ipv4Endpoint>{{ip(192, 168, 1, 255), 8086},
                                       {ip(10, 0, 1, 255), 8086},
                                       {ip(192, 168, 1, 255), 8086},
                                       {ip(10, 8, 0, 6), 8086},
                                       {ip(255, 255, 255, 255), 8086}}));
}

TEST(DiscoveryTargets, FallbackToLimitedBroadcast) {
  const std::vector<Ipv4Endpoint> fallback = {{ip(255, 255, 255, 255), 8086}};
  EXPECT_EQ(discovery_targets(std::vector<AdapterAddress>{}), fallback);
  EXPECT_EQ(discovery_targets(std::vector<AdapterAddress>{v4("lo", ip(127, 0, 0, 1), 8),
                                                          v4("x", ip(169, 254, 0, 9), 16),
                                                          {"y", AddressFamily::ipv6, 0, 64}}),
            fallback);
  // A failed adapter listing falls back the same way instead of passing its error on.
  EXPECT_EQ(discovery_targets(Result<std::vector<AdapterAddress>>(err("no adapters"))), fallback);
}

TEST(DiscoveryReply, Port) {
  // A port is one optional '+' and then digits only, leading zeros included, up to 65535; anything
  // else (empty, a sign alone, a minus even before zero, spaces on either side, overflow, a second
  // '+') yields 8085.
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"9000", 9000},   {"+9000", 9000},
      {"00080", 80},    {"0", 0},
      {"65535", 65535}, {"", 8085},
      {"+", 8085},      {"-1", 8085},
      {" 9000", 8085},  {"9000 ", 8085},
      {"65536", 8085},  {"abc", 8085},
      {"++1", 8085},    {"99999999999999999999", 8085},
      {"-0", 8085},
  };
  for (const auto& [piece, port] : cases)
    EXPECT_EQ(reply_port(piece), port) << piece;
}

// A reply starts with the exact, case-sensitive QLM_RESPONSE: and repeats of it are skipped; then
// come id, port, kind and name, the name taking the rest with its colons. Fewer than four fields
// give nothing. Only lower-case 'true' marks a TV, a bad port reads as 8085, the ip is the
// sender's, bytes that are not UTF-8 become U+FFFD with a cut-off sequence as one, and a NUL stays
// in the id.
TEST(DiscoveryReply, Table) {
  const std::uint32_t from = ip(192, 168, 1, 30);
  struct Case {
    std::string payload;
    std::optional<DiscoveredDevice> device;
  } cases[] = {
      {"QLM_RESPONSE:abc:9000:true:Living room",
       DiscoveredDevice{"192.168.1.30", "abc", "Living room", 9000, true}},
      {"QLM_RESPONSE:QLM_RESPONSE:abc:9000:false:TV",
       DiscoveredDevice{"192.168.1.30", "abc", "TV", 9000, false}},
      {"QLM_RESPONSE:QLM_RESPONSE:QLM_RESPONSE:abc:1:x:n",
       DiscoveredDevice{"192.168.1.30", "abc", "n", 1, false}},
      {"QLM_RESPONSE:abc:9000:true", std::nullopt},
      {"QLM_RESPONSE:abc:9000:true:", DiscoveredDevice{"192.168.1.30", "abc", "", 9000, true}},
      {"QLM_RESPONSE:x:1:false:Room:2", DiscoveredDevice{"192.168.1.30", "x", "Room:2", 1, false}},
      {"QLM_RESPONSE::::", DiscoveredDevice{"192.168.1.30", "", "", 8085, false}},
      {"QLM_RESPONSE:x:1:false::", DiscoveredDevice{"192.168.1.30", "x", ":", 1, false}},
      {"QLM_RESPONSE:x:1:True:n", DiscoveredDevice{"192.168.1.30", "x", "n", 1, false}},
      {"QLM_RESPONSE:x:1:TRUE:n", DiscoveredDevice{"192.168.1.30", "x", "n", 1, false}},
      {"QLM_RESPONSE:x:1:1:n", DiscoveredDevice{"192.168.1.30", "x", "n", 1, false}},
      {"QLM_RESPONSE:x:bad:true:n", DiscoveredDevice{"192.168.1.30", "x", "n", 8085, true}},
      {"qlm_response:abc:9000:true:TV", std::nullopt},
      {"QLM_RESPONSE", std::nullopt},
      {"QLM_DISCOVER:", std::nullopt},
      {" QLM_RESPONSE:abc:9000:true:TV", std::nullopt},
      {"QLM_RESPONSE:abc:9000:true:Caf\xE9 \xF0\x9F\x98", // Latin-1 é and a cut-off emoji
       DiscoveredDevice{"192.168.1.30", "abc", "Caf\xEF\xBF\xBD \xEF\xBF\xBD", 9000, true}},
      {"QLM_RESPONSE:\xC3\xA9:9000:true:\xE6\x97\xA5\xE6\x9C\xAC",
       DiscoveredDevice{"192.168.1.30", "\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", 9000, true}},
      {std::string("QLM_RESPONSE:a\0b:1:true:n", 25),
       DiscoveredDevice{"192.168.1.30", std::string("a\0b", 3), "n", 1, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_discovery_reply(c.payload, from), c.device) << c.payload;
}

// A scripted network: the datagrams arrive in order, each receive without one waits out the
// socket's time-out; time moves only when the code under test waits.
struct FakeNetwork {
  // Defaults to an empty list, so the code falls back to the limited broadcast unless a case sets
  // adapters.
  Result<std::vector<AdapterAddress>> adapters = std::vector<AdapterAddress>{};
  bool bind_ok = true, broadcast_ok = true, timeout_ok = true;
  // Decides per target whether a send goes out; a refused one is not recorded in sent.
  std::function<bool(const Ipv4Endpoint&)> send_ok = [](const Ipv4Endpoint&) { return true; };
  std::deque<Datagram> arriving;

  std::chrono::steady_clock::time_point clock{};
  // Stays zero until set_receive_timeout succeeds, so an empty receive then costs no time at all.
  std::chrono::milliseconds socket_timeout{0};
  bool open = false, broadcast_enabled = false;
  struct Sent {
    Ipv4Endpoint to;
    std::string payload;
    std::chrono::milliseconds at;
  };
  std::vector<Sent> sent;
  int receives = 0;
  std::chrono::milliseconds listening_started{-1};

  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch());
  }

  // Every callback captures this, so the FakeNetwork must outlive the DiscoveryIo it hands out.
  DiscoveryIo io() {
    DiscoveryIo io;
    io.list_adapters = [this] { return adapters; };
    io.open_socket = [this] { return open = bind_ok; };
    io.enable_broadcast = [this] { return broadcast_enabled = broadcast_ok; };
    io.set_receive_timeout = [this](std::chrono::milliseconds t) {
      if (timeout_ok)
        socket_timeout = t;
      return timeout_ok;
    };
    io.send_to = [this](const Ipv4Endpoint& to, std::string_view payload) {
      EXPECT_TRUE(open);
      if (!send_ok(to))
        return false;
      sent.push_back({to, std::string(payload), elapsed()});
      return true;
    };
    io.receive = [this](std::size_t capacity) -> std::optional<Datagram> {
      EXPECT_TRUE(open);
      EXPECT_EQ(capacity, 1024u);
      // Counts every receive and stamps the first one's time as the start of listening.
      if (receives++ == 0)
        listening_started = elapsed();
      // Nothing queued: the call waits out the whole socket time-out, as a blocking receive would.
      if (arriving.empty()) {
        clock += socket_timeout;
        return std::nullopt;
      }
      Datagram d = std::move(arriving.front());
      arriving.pop_front();
      clock += 1ms;
      // Longer than the buffer: cut to capacity and flagged, as the real socket reports it.
      if (d.payload.size() > capacity) {
        d.payload.resize(capacity);
        d.truncated = true;
      }
      return d;
    };
    io.close_socket = [this] { open = false; };
    io.now = [this] { return clock; };
    io.sleep = [this](std::chrono::milliseconds d) { clock += d; };
    return io;
  }
};

// A reply datagram from the given address on port 40000, not truncated.
Datagram reply(std::string payload, std::uint32_t from) {
  return Datagram{std::move(payload), {from, 40000}, false};
}

// A zero window still sends three passes to each target and sets the 150 ms receive time-out, but
// never calls receive, so the reply already waiting is not read; the socket is closed at the end.
TEST(DiscoverDevices, ThreePassesToEveryTargetThenNothingReadWithZeroTimeout) {
  FakeNetwork net;
  net.adapters =
      std::vector<AdapterAddress>{v4("a", ip(192, 168, 1, 20), 24), v4("b", ip(10, 0, 0, 5), 23)};
  net.arriving.push_back(reply("QLM_RESPONSE:abc:9000:true:TV", ip(192, 168, 1, 30)));
  auto devices = discover_devices_with(net.io(), 0);
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(net.receives, 0);
  EXPECT_FALSE(net.open);
  EXPECT_TRUE(net.broadcast_enabled);
  EXPECT_EQ(net.socket_timeout, 150ms);
  ASSERT_EQ(net.sent.size(), 6u);
  const Ipv4Endpoint first{ip(192, 168, 1, 255), 8086}, second{ip(10, 0, 1, 255), 8086};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(net.sent[i].to, i % 2 == 0 ? first : second);
    EXPECT_EQ(net.sent[i].payload, "QLM_DISCOVER:");
    // i / 2 is the pass: sends 0 and 1 go at 0 ms, 2 and 3 at 50 ms, 4 and 5 at 100 ms,
    // alternating between the two targets.
    EXPECT_EQ(net.sent[i].at, std::chrono::milliseconds(50 * (i / 2)));
  }
  EXPECT_EQ(net.elapsed(), 150ms); // every pass, the third too, ends with a pause
}

TEST(DiscoverDevices, NoAdaptersSendsToLimitedBroadcast) {
  FakeNetwork net;
  // A failed listing: each of the three passes goes only to 255.255.255.255.
  net.adapters = err("getifaddrs failed");
  (void)discover_devices_with(net.io(), 0);
  ASSERT_EQ(net.sent.size(), 3u);
  for (const auto& s : net.sent)
    EXPECT_EQ(s.to, (Ipv4Endpoint{ip(255, 255, 255, 255), 8086}));
}

// If the socket cannot be opened the run ends empty at once, with no sends and no receives,
// however long the window.
TEST(DiscoverDevices, BindFailureAnswersEmptyAndSendsNothing) {
  FakeNetwork net;
  net.bind_ok = false;
  net.arriving.push_back(reply("QLM_RESPONSE:abc:9000:true:TV", ip(192, 168, 1, 30)));
  EXPECT_TRUE(discover_devices_with(net.io(), 3000).empty());
  EXPECT_TRUE(net.sent.empty());
  EXPECT_EQ(net.receives, 0);
}

TEST(DiscoverDevices, SettingAndSendFailuresDoNotStopIt) {
  FakeNetwork net;
  net.broadcast_ok = false;
  net.timeout_ok = false;
  net.adapters =
      std::vector<AdapterAddress>{v4("a", ip(192, 168, 1, 20), 24), v4("b", ip(10, 0, 0, 5), 23)};
  net.send_ok = [](const Ipv4Endpoint& to) { return to.address != ip(192, 168, 1, 255); };
  net.arriving.push_back(reply("QLM_RESPONSE:abc:9000:true:TV", ip(10, 0, 0, 9)));
  auto devices = discover_devices_with(net.io(), 500);
  EXPECT_EQ(net.sent.size(), 3u);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].ip, "10.0.0.9");
}

// Replies are read in arrival order: the non-reply, the short one and the 1100-byte one cut at
// 1024 are dropped, a later reply for an id already seen is ignored whatever its sender, and ids
// compare case-sensitively, so ABC is a new device.
TEST(DiscoverDevices, FirstReplyPerIdInOrderOfArrival) {
  FakeNetwork net;
  net.arriving = {
      reply("QLM_RESPONSE:zed:1:false:Zed", ip(192, 168, 1, 40)),
      reply("hello", ip(192, 168, 1, 41)),
      reply("QLM_RESPONSE:abc:9000:true:Living room", ip(192, 168, 1, 30)),
      reply("QLM_RESPONSE:short:1:true", ip(192, 168, 1, 42)),
      reply("QLM_RESPONSE:" + std::string(1100, 'x') + ":1:true:long", ip(192, 168, 1, 43)),
      reply("QLM_RESPONSE:abc:9001:false:Other", ip(10, 0, 0, 7)),
      reply("QLM_RESPONSE:zed:2:true:Zed again", ip(192, 168, 1, 40)),
      reply("QLM_RESPONSE:ABC:5:false:upper", ip(192, 168, 1, 44)),
  };
  auto devices = discover_devices_with(net.io(), 3000);
  EXPECT_EQ(devices, (std::vector<DiscoveredDevice>{
                         {"192.168.1.40", "zed", "Zed", 1, false},
                         {"192.168.1.30", "abc", "Living room", 9000, true},
                         {"192.168.1.44", "ABC", "upper", 5, false},
                     }));
  // A device's JSON keys follow fields_of's order, not alphabetical order.
  EXPECT_EQ(to_compact_json(Json(to_json(devices[1]))),
            R"({"ip":"192.168.1.30","id":"abc","name":"Living room","port":9000,"is_tv":true})");
}

// The first datagram is 25 + 1000 = 1025 bytes, one over the 1024-byte buffer, so it arrives
// truncated and is discarded; the next, exactly 1024 bytes, is read whole, its name being 1024
// minus the 26-byte head before it.
TEST(DiscoverDevices, OverLongDatagramIsLostAndListeningGoesOn) {
  FakeNetwork net;
  std::string exactly_1024 = "QLM_RESPONSE:fits:1:false:";
  exactly_1024 += std::string(1024 - exactly_1024.size(), 'n');
  net.arriving = {
      reply("QLM_RESPONSE:big:1:false:" + std::string(1000, 'n'), ip(192, 168, 1, 50)),
      reply(exactly_1024, ip(192, 168, 1, 51)),
  };
  auto devices = discover_devices_with(net.io(), 3000);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, "fits");
  EXPECT_EQ(devices[0].name.size(), 1024u - 26u);
}

TEST(DiscoverDevices, ListensForTheWholeWindowAndNoLonger) {
  FakeNetwork net;
  auto devices = discover_devices_with(net.io(), 1000);
  EXPECT_TRUE(devices.empty());
  // Listening begins only after the three passes' 150 ms.
  EXPECT_EQ(net.listening_started, 150ms);
  // Each empty turn is the 150 ms time-out and the 50 ms pause: turns start at 0, 200, ...,
  // 800 ms of the window; the one at 1000 ms is not taken.
  EXPECT_EQ(net.receives, 5);
  EXPECT_EQ(net.elapsed(), 150ms + 1000ms);

  FakeNetwork late;
  (void)discover_devices_with(late.io(), 1001);
  EXPECT_EQ(late.receives, 6); // a turn starting just inside the window may run past its end
  EXPECT_EQ(late.elapsed(), 150ms + 1200ms);
}

TEST(DiscoverDevices, HugeTimeoutKeepsListening) {
  // A window that does not fit a signed count must not read as already over.
  struct Enough {};
  FakeNetwork net;
  auto io = net.io();
  auto receive = io.receive;
  // Lets twenty receives through and throws on the next call, ending a run whose window would
  // otherwise not close.
  io.receive = [&](std::size_t capacity) {
    if (net.receives == 20)
      throw Enough{};
    return receive(capacity);
  };
  // Reaching twenty receives shows the maximum window was taken as time still to listen, not as
  // already over.
  EXPECT_THROW((void)discover_devices_with(io, std::numeric_limits<std::uint64_t>::max()), Enough);
  EXPECT_EQ(net.receives, 20);
}

TEST(UdpSocket, LoopbackDatagramsAndTruncation) {
  auto receiver = platform::UdpSocket::bind({ip(127, 0, 0, 1), 0});
  auto sender = platform::UdpSocket::bind({ip(127, 0, 0, 1), 0});
  ASSERT_TRUE(receiver && sender);
  ASSERT_TRUE(receiver->set_receive_timeout(5000ms));
  const auto to = receiver->local_endpoint();
  const auto from = sender->local_endpoint();
  ASSERT_TRUE(to && from);
  ASSERT_TRUE(sender->send_to(*to, "hello"));
  // Queued after hello on the same socket, so the second receive gets it: 2000 bytes into a
  // 1024-byte buffer must come back flagged truncated.
  ASSERT_TRUE(sender->send_to(*to, std::string(2000, 'x')));
  auto first = receiver->receive(1024);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, "hello");
  EXPECT_FALSE(first->truncated);
  EXPECT_EQ(first->sender, *from);
  EXPECT_EQ(platform::format_ipv4(first->sender.address), "127.0.0.1");
  auto second = receiver->receive(1024);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->truncated);
  // Nothing more: the time-out answers nothing.
  ASSERT_TRUE(receiver->set_receive_timeout(100ms));
  EXPECT_FALSE(receiver->receive(1024));
}

TEST(AdapterAddresses, ThisMachineListsLoopback) {
  auto list = platform::list_adapter_addresses();
  ASSERT_TRUE(list.ok()) << list.error();
  bool loopback = false;
  for (const auto& a : *list)
    loopback = loopback || (a.family == AddressFamily::ipv4 && a.ipv4 == ip(127, 0, 0, 1) &&
                            a.prefix_length == 8);
  EXPECT_TRUE(loopback);
}

} // namespace
} // namespace qlm
