// A device's reply datagram, alone and through the whole listening loop over a scripted network:
// whatever arrives, the records are writable and one device id is listed once.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.hpp"
#include "discovery/discovery.hpp"

using namespace qlm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint32_t sender = in.ConsumeIntegral<std::uint32_t>();
  std::vector<std::string> datagrams;
  // Up to 16 datagrams, each no longer than the receive buffer; the list ends early when the input
  // runs out.
  while (in.remaining_bytes() > 0 && datagrams.size() < 16)
    datagrams.push_back(in.ConsumeRandomLengthString(kReceiveBufferBytes));

  for (const auto& d : datagrams) {
    auto device = read_discovery_reply(d, sender);
    if (!device)
      continue;
    // compare on a datagram shorter than kReplyPrefix reports a difference, so an accepted short
    // datagram breaks this rule as well.
    fuzz::expect(d.compare(0, kReplyPrefix.size(), kReplyPrefix) == 0,
                 "a reply begins with the reply prefix");
    fuzz::expect_writable(to_json(*device), "a discovered device is writable JSON");
  }

  // The listening loop on a clock that moves 10 ms per receive, so it always ends.
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  // next lives outside the lambda, so successive receives walk through the datagrams in order.
  // clock is shared by receive, now and sleep, so all three see one time.
  auto next = std::make_shared<std::size_t>(0);
  DiscoveryIo io;
  // Adapter listing always fails here, so the loop has to fall back to the limited broadcast,
  // which send_to checks.
  io.list_adapters = [] { return Result<std::vector<platform::AdapterAddress>>(err("none")); };
  io.open_socket = [] { return true; };
  io.enable_broadcast = [] { return true; };
  io.set_receive_timeout = [](std::chrono::milliseconds) { return true; };
  io.send_to = [](const platform::Ipv4Endpoint& to, std::string_view payload) {
    fuzz::expect(to.address == kLimitedBroadcast, "without adapters only the limited broadcast");
    fuzz::expect(payload == kDiscoverRequest, "the request is the discover text");
    return true;
  };
  io.receive = [&, clock, next](std::size_t capacity) -> std::optional<platform::Datagram> {
    *clock += std::chrono::milliseconds(10);
    // Once the script is used up, receive reports nothing, as on a timeout. The clock has still
    // moved, so the loop's time runs out.
    if (*next >= datagrams.size())
      return std::nullopt;
    platform::Datagram d;
    d.payload = datagrams[(*next)++];
    // Cut to the capacity asked for, as a real receive into a buffer of that size would be.
    if (d.payload.size() > capacity)
      d.payload.resize(capacity);
    d.sender.address = sender;
    d.sender.port = kDiscoveryPort;
    return d;
  };
  io.close_socket = [] {};
  io.now = [clock] { return *clock; };
  io.sleep = [clock](std::chrono::milliseconds ms) { *clock += ms; };

  const auto found = discover_devices_with(io, 1000);
  std::set<std::string> ids;
  for (const auto& d : found) {
    // insert reports false for a repeated id, so a device listed twice breaks the rule.
    fuzz::expect(ids.insert(d.id).second, "each device id is listed once");
    fuzz::expect_writable(to_json(d), "a discovered device is writable JSON");
  }
  return 0;
}
