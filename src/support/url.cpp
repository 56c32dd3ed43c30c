/*
 * Parses URL text into a Url and writes a Url back out, with separate rules for the special
 * schemes (http, https, ws, wss, ftp, file) and per-part percent-encode sets. parse_url strips the
 * input, reads the scheme, cuts off fragment and query, then splits any authority into userinfo,
 * host and port and hands the rest to parse_path, which resolves dot segments. parse_host picks
 * IPv6, an opaque host, or a domain converted by ICU's IDNA code that must be IPv4 when its last
 * label is numeric. Url fields are stored already encoded, so serializing only joins them;
 * check_url_authority separately rejects an authority with an empty host.
 */
#include "support/url.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/uidna.h>

#include "support/text.hpp"

namespace qlm {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

// Special schemes read backslashes as slashes, use the special query set and have their hosts read
// as domains or IPv4 addresses.
bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Each set names the bytes percent_encode escapes; userinfo holds every byte of path, and
// special_query is query plus the apostrophe.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and each byte of 0x80 or above belong to every set, so UTF-8 text is escaped
  // byte by byte.
  if (c < 0x20 || c > 0x7E)
    return true;
  if (set == EncodeSet::c0)
    return false;
  auto any = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
  case EncodeSet::fragment:
    return any(" \"<>`");
  case EncodeSet::query:
    return any(" \"#<>");
  case EncodeSet::special_query:
    return any(" \"#<>'");
  case EncodeSet::path:
    return any(" \"#<>?`{}");
  case EncodeSet::userinfo:
    return any(" \"#<>?`{}/:;=@[\\]^|");
  default:
    return false;
  }
}

// Upper-case hex per byte: "a b" in the path set becomes "a%20b", and "é" (C3 A9) becomes
// "%C3%A9".
std::string percent_encode(std::string_view in, EncodeSet set) {
  std::string out;
  for (unsigned char c : in) {
    if (in_set(c, set)) {
      out += '%';
      append_hex_upper(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Only '%' with two hex digits is decoded; "%4" and "%zz" stay as they are, while "%41"
    // becomes "A".
    if (in[i] == '%' && i + 2 < in.size() && is_hex_digit(in[i + 1]) && is_hex_digit(in[i + 2])) {
      out += static_cast<char>(hex_digit_value(in[i + 1]) * 16 + hex_digit_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x-hex or 0-octal. Nothing when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty())
    return std::nullopt;
  int radix = 10;
  // A lone "0" stays decimal; "0x" with no digits reads as 0; "08" fails, 8 not being an octal
  // digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty())
    return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d;
    if (radix == 16 && is_hex_digit(c))
      d = hex_digit_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap lies above anything parse_ipv4 accepts (at most 2^32 - 1) and keeps the
    // multiplication from overflowing.
    if (value > 0xFFFFFFFFFFull)
      value = 0xFFFFFFFFFFull; // saturate: only "too big" matters
  }
  return value;
}

// Gives at least one part: "" gives one empty part, "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos)
      break;
    start = at + 1;
  }
  return parts;
}

// One trailing dot is dropped, so "1.2.3.4." counts. The last label counts when it is all digits
// or any number ipv4_number reads, such as "0x1f"; "example.com" does not.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit))
    return true;
  return ipv4_number(last).has_value();
}

// Nothing on failure.
std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n)
      return std::nullopt;
    numbers.push_back(*n);
  }
  // Every number but the last must fit one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255)
      return std::nullopt;
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit)
    return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
    if (i)
      out += '.';
  }
  return out;
}

// piece is the next 16-bit slot to fill and compress the slot where "::" stood; the pieces written
// after it are moved to the end once all are read.
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  // A leading ':' must start "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8)
      return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1)
        return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    // At most four hex digits per piece; a fifth is neither '.', ':' nor the end and fails below.
    while (length < 4 && is_hex_digit(at(p))) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    // A '.' after a hex run means it was the first number of an embedded IPv4 address: p steps
    // back to reread it in decimal. That address needs two free slots, so piece > 6 fails.
    if (at(p) == '.') {
      if (length == 0)
        return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6)
        return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p)))
          return std::nullopt;
        // Decimal, at most 255, no leading zero: in "01" a zero is followed by another digit and
        // fails.
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = n;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + n;
          if (ipv4_piece > 255)
            return std::nullopt;
          ++p;
        }
        // Two numbers fill one slot, high byte first: 1.2 gives 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece;
      }
      if (numbers_seen != 4)
        return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (p >= in.size())
        return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0)
      continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run already wrote its ':', so a run after slot 0 adds one; slot 0
      // needs two. [0,…,0,1] gives "[::1]", [1,0,…,0,2] gives "[1::2]".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    std::uint16_t v = address[i];
    // Hex without leading zeros; the do-while writes "0" for a zero piece.
    do {
      h.insert(h.begin(), kLowerHexDigits[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v);
    out += h;
    if (i != 7)
      out += ':';
  }
  out += ']';
  return out;
}

bool forbidden_host_char(unsigned char c) {
  // The explicit length keeps the leading NUL byte in the set; a view built from the literal alone
  // would end before it.
  static constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool forbidden_domain_char(unsigned char c) {
  // Domains also reject every C0 control, '%' and DEL.
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // All-ASCII names skip IDNA and are only lower-cased.
  if (ascii) {
    std::string out = domain;
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status))
    return std::nullopt;
  // Four bytes per input byte plus slack; a longer result makes ICU report a buffer overflow,
  // which fails below.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  // Label lengths and hyphen placement are not checked by URL parsing.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Any other IDNA error, such as a bidi or ContextJ one, rejects the domain.
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  // A '[' must close with ']' as the last byte, and the inside is read only as IPv6.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']')
      return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input)
      if (forbidden_host_char(c))
        return std::nullopt;
    // Non-special hosts stay opaque: no lower-casing or IDNA, only controls and non-ASCII bytes
    // escaped.
    return percent_encode(input, EncodeSet::c0);
  }
  // Decoding comes before IDNA and the forbidden-byte check, so "%2F" in a host fails as '/'.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty())
    return std::nullopt;
  for (unsigned char c : *ascii)
    if (forbidden_domain_char(c))
      return std::nullopt;
  if (ends_in_number(*ascii))
    return parse_ipv4(*ascii);
  return ascii;
}

bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
// Lower-casing first lets "%2E" match in any position; single_dot lists both cases itself.
bool double_dot(std::string_view s) {
  std::string l(s);
  std::transform(l.begin(), l.end(), l.begin(), [](char c) { return ascii_lower(c); });
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Dot segments are resolved as they come: "/a/b/../c" gives "/a/c"; "/a/.." gives "/", since a
// final ".." or "." leaves an empty segment that keeps the trailing slash; ".." at the root
// removes nothing.
std::string parse_path(std::string_view in, bool special) {
  std::vector<std::string> segments;
  if (in.empty())
    return special ? "/" : "";
  std::string_view rest = in;
  // Only one leading slash is dropped, so "//x" keeps an empty first segment.
  if (rest.front() == '/' || (special && rest.front() == '\\'))
    rest.remove_prefix(1);
  while (true) {
    std::size_t end = 0;
    while (end < rest.size() && !(rest[end] == '/' || (special && rest[end] == '\\')))
      ++end;
    std::string_view seg = rest.substr(0, end);
    bool last = end >= rest.size();
    if (double_dot(seg)) {
      if (!segments.empty())
        segments.pop_back();
      if (last)
        segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last)
        segments.emplace_back();
    } else {
      segments.push_back(percent_encode(seg, EncodeSet::path));
    }
    if (last)
      break;
    rest.remove_prefix(end + 1);
  }
  std::string out;
  for (const auto& s : segments)
    out += "/" + s;
  return out.empty() && special ? "/" : out;
}

} // namespace

bool Url::special() const {
  return special_scheme(scheme);
}

std::string Url::serialize_without_fragment() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty())
        out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port)
      out += ":" + std::to_string(*port);
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query)
    out += "?" + *query;
  return out;
}

std::string Url::serialize() const {
  std::string out = serialize_without_fragment();
  if (fragment)
    out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and blanks go; tabs and line breaks anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20)
    raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20)
    raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r')
      input += c;

  Url url;
  // Text without a scheme, such as a relative reference, fails: nothing here resolves against a
  // base.
  if (input.empty() || !is_alpha(input[0]))
    return std::nullopt;
  std::size_t colon = 0;
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':')
    return std::nullopt;
  url.scheme = input.substr(0, colon);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](char c) { return ascii_lower(c); });
  std::string_view rest = std::string_view(input).substr(colon + 1);
  bool special = url.special();

  // Fragment and query are cut off first; neither can hold the other's delimiter before it.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  std::size_t qmark = rest.find('?');
  if (qmark != std::string_view::npos) {
    url.query = percent_encode(rest.substr(qmark + 1),
                               special ? EncodeSet::special_query : EncodeSet::query);
    rest = rest.substr(0, qmark);
  }

  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front()))
      rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    // The authority ends at the first slash; '?' and '#' are already gone.
    while (end < rest.size() && !is_slash(rest[end]))
      ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (url.scheme == "file") {
      // file takes no userinfo or port: '@' and ':' reach parse_host and fail there as forbidden
      // bytes.
      auto host = authority.empty() ? std::optional<std::string>("") : parse_host(authority, true);
      if (!host)
        return std::nullopt;
      url.host = (*host == "localhost") ? "" : *host;
    } else {
      // The last '@' ends the userinfo, so an '@' in a password stays in it and is escaped as %40.
      std::size_t at = authority.rfind('@');
      if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        std::size_t sep = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, sep), EncodeSet::userinfo);
        if (sep != std::string_view::npos)
          url.password = percent_encode(userinfo.substr(sep + 1), EncodeSet::userinfo);
        authority.remove_prefix(at + 1);
      }
      std::size_t port_sep = std::string_view::npos;
      bool in_brackets = false;
      for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[')
          in_brackets = true;
        if (authority[i] == ']')
          in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
          port_sep = i;
          break;
        }
      }
      std::string_view host_text = authority.substr(0, port_sep);
      if (host_text.empty()) {
        if (special || at != std::string_view::npos || port_sep != std::string_view::npos)
          return std::nullopt;
        url.host = "";
      } else {
        auto host = parse_host(host_text, special);
        if (!host)
          return std::nullopt;
        url.host = *host;
      }
      if (port_sep != std::string_view::npos) {
        std::string_view digits = authority.substr(port_sep + 1);
        if (!std::all_of(digits.begin(), digits.end(), is_digit))
          return std::nullopt;
        if (!digits.empty()) {
          std::uint32_t port = 0;
          for (char c : digits) {
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535)
              return std::nullopt;
          }
          if (default_port(url.scheme) !=
              std::optional<std::uint16_t>(static_cast<std::uint16_t>(port)))
            url.port = static_cast<std::uint16_t>(port);
        }
      }
    }
    url.path = parse_path(rest, special);
  } else if (special) {
    url.host = ""; // file: without "//"
    url.path = parse_path(rest, special);
  } else if (!rest.empty() && rest.front() == '/') {
    url.path = parse_path(rest, special);
  } else {
    url.path = percent_encode(rest, EncodeSet::c0); // opaque path (mailto:, data:)
  }
  return url;
}

// Checks only that the host part is non-empty: "user@:8080" fails once the userinfo is dropped;
// "[::1]:80" passes, its inner colons sitting inside brackets.
Result<void> check_url_authority(std::string_view authority) {
  // Read as the parser reads it: tabs and line ends vanish anywhere in a URL.
  std::string text;
  for (const char c : authority)
    if (c != '\t' && c != '\n' && c != '\r')
      text += c;
  // Backslashes end the authority here, whatever the scheme.
  std::string_view rest = std::string_view(text).substr(0, text.find_first_of("/\\?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos)
    rest.remove_prefix(at + 1);
  // A port follows the first colon outside an IPv6 address's brackets.
  bool in_brackets = false;
  std::size_t host_end = 0;
  while (host_end < rest.size() && (in_brackets || rest[host_end] != ':')) {
    if (rest[host_end] == '[')
      in_brackets = true;
    else if (rest[host_end] == ']')
      in_brackets = false;
    ++host_end;
  }
  if (host_end == 0)
    return err(std::string(kEmptyHostText));
  return {};
}

} // namespace qlm
