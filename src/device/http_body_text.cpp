// The rules that turn an answer's body into text: the encoding its head or byte-order mark
// names, and a body cut at a limit shown without the character the cut split.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "device/http_client.hpp"
#include "support/charset.hpp"
#include "support/text.hpp"

namespace qlm {

namespace {

// The encoding decode_body_text decodes by.
std::string answer_encoding(const std::optional<std::string>& content_type) {
  if (content_type) {
    if (auto charset = charset_parameter(*content_type)) {
      if (auto encoding = encoding_for_label(*charset))
        return *encoding;
    }
  }
  return "UTF-8";
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Whether decode_body_text reads these bytes as UTF-8 (a byte-order mark decides first).
bool decodes_as_utf8(std::string_view body, const std::optional<std::string>& content_type) {
  if (body.starts_with(kUtf8Bom))
    return true;
  if (body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF"))
    return false;
  return answer_encoding(content_type) == "UTF-8";
}

// Valid UTF-8, checked eight ASCII bytes at a time: a listing is nearly all ASCII, and this runs
// over every byte of a large answer.
bool is_valid_utf8_quick(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::uint64_t word = 0;
    if (i + sizeof word <= n) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > n || !platform::is_valid_utf8(s.substr(i, length)))
      return false;
    i += length;
  }
  return true;
}

// A body cut at the limit may end inside a character; that part of it is dropped rather than
// shown as U+FFFD, as if the cut had fallen just before it.
std::string_view without_cut_character(std::string_view body) {
  const std::size_t n = body.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(body[n - back]);
    if ((b & 0xC0) == 0x80)
      continue; // a continuation byte: look further back for its lead
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? body.substr(0, n - back) : body;
  }
  return body;
}

} // namespace

std::string HttpResponse::text() const {
  if (extent == BodyExtent::whole)
    return decode_body_text(body, head.content_type);
  const std::string_view kept =
      decodes_as_utf8(body, head.content_type) ? without_cut_character(body) : body;
  return decode_body_text(kept, head.content_type) + std::string(kTruncatedMark);
}

std::string HttpResponse::take_text() {
  // Decoding valid UTF-8 without a mark to strip gives the same bytes back.
  if (extent == BodyExtent::whole && decodes_as_utf8(body, head.content_type) &&
      !std::string_view(body).starts_with(kUtf8Bom) && is_valid_utf8_quick(body))
    return std::exchange(body, std::string());
  std::string decoded = text();
  body = std::string();
  return decoded;
}

} // namespace qlm
