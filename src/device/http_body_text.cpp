// The rules that turn an answer's body into text: the encoding its head or byte-order mark
// names, and a body cut at a limit shown without the character the cut split.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "device/http_client.hpp"
#include "device/http_transfer.hpp"
#include "support/charset.hpp"
#include "support/json_write.hpp"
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

} // namespace

bool transfer::names_utf8(const std::optional<std::string>& content_type) {
  return answer_encoding(content_type) == "UTF-8";
}

std::string HttpResponse::text() const {
  if (form == BodyForm::json_string) {
    // Only valid UTF-8 without a mark takes this form: its text is what the escapes stand for.
    std::string raw = body.substr(1, body.size() - 2);
    json_string_detail::unescape_in_place(raw, 0);
    return raw;
  }
  if (extent == BodyExtent::whole)
    return decode_body_text(body, head.content_type);
  const std::string_view kept =
      decodes_as_utf8(body, head.content_type) ? utf8_without_cut_end(body) : body;
  return decode_body_text(kept, head.content_type) + std::string(kTruncatedMark);
}

std::string HttpResponse::take_json_string() {
  if (form == BodyForm::json_string) {
    form = BodyForm::raw;
    return std::exchange(body, std::string());
  }
  return to_json_string(take_text());
}

std::string HttpResponse::take_text() {
  if (form == BodyForm::json_string) {
    std::string decoded = text();
    form = BodyForm::raw;
    body = std::string();
    return decoded;
  }
  // Decoding valid UTF-8 without a mark to strip gives the same bytes back.
  if (extent == BodyExtent::whole && decodes_as_utf8(body, head.content_type) &&
      !std::string_view(body).starts_with(kUtf8Bom) && is_valid_utf8(body))
    return std::exchange(body, std::string());
  std::string decoded = text();
  body = std::string();
  return decoded;
}

} // namespace qlm
