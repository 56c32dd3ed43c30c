#pragma once
// URL parsing and serialisation by the WHATWG URL Standard, so that a URL named in an error text
// reads exactly as a browser would write it ("HTTPS://Host:443/a/../b" -> "https://host/b").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlm {

struct Url {
  std::string scheme; // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;   // serialised host ("127.0.0.1", "[::1]", "xn--..."); may be ""
  std::optional<std::uint16_t> port; // absent when none or the scheme's default
  std::string path;                  // serialised path ("/a/b"), or the opaque path
  std::optional<std::string> query;  // without '?'
  std::optional<std::string> fragment; // without '#'

  bool special() const;
  std::string serialize() const;
  // The serialisation without the fragment: what goes on the wire.
  std::string serialize_without_fragment() const;
};

// Parses an absolute URL (there is no base); nothing when the input is not a valid URL.
std::optional<Url> parse_url(std::string_view input);

} // namespace qlm
