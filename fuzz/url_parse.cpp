// Any text as a device URL: parsed or refused, never a crash; a parsed URL's serialisation is a
// fixed point (it parses again to the same text), as the URL Standard promises.
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "support/url.hpp"

using namespace qlm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = parse_url(text);
  if (!url)
    return 0;
  const std::string once = url->serialize();
  fuzz::expect(fuzz::valid_utf8(once), "a serialised URL is valid UTF-8");
  auto again = parse_url(once);
  fuzz::expect(again.has_value(), "a serialised URL parses again");
  fuzz::expect(again->serialize() == once, "serialising is idempotent");
  const std::string wire = url->serialize_without_fragment();
  fuzz::expect(url->fragment ? once == wire + "#" + *url->fragment : once == wire,
               "the wire form is the serialisation without its fragment");
  if (url->special()) {
    for (char c : wire)
      fuzz::expect(static_cast<unsigned char>(c) > 0x20 && c != 0x7F,
                   "a special URL's wire form holds no blank or control byte");
  }
  return 0;
}
