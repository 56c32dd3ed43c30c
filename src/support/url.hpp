#pragma once
// URL parsing and serialisation by the WHATWG URL Standard, so that a URL named in an error text
// reads exactly as a browser would write it ("HTTPS://Host:443/a/../b" -> "https://host/b").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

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

// The parser's text for an authority that names no host.
inline constexpr std::string_view kEmptyHostText = "empty host";

// Checks a text that becomes the whole authority of URLs built as "https://" + authority + path.
// The parser skips any number of slashes after "https:" and ends the authority at the first
// "/", "\", "?" or "#", so an address that names no host before those ("", ":8080", "/x",
// "user@") would not fail: the path's first segment ("https:///api/browse": "api") would become
// the host, and a name lookup and the request would go wherever that name leads. Such an
// address fails with kEmptyHostText.
Result<void> check_url_authority(std::string_view authority);

} // namespace qlm
