// An answer body with any Content-Type: the charset label is looked up, the bytes decoded, and
// the text is always valid UTF-8 (it goes into a command answer as it stands).
#include <array>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.hpp"
#include "support/charset.hpp"

using namespace qlm;

namespace {
// Fourteen labels, one chosen by input, so each listed decoder is tried whatever the Content-Type
// says.
constexpr std::array<const char*, 14> kEncodings = {
    "UTF-8",        "UTF-16LE",  "UTF-16BE", "windows-1252",  "ISO-8859-2",
    "ISO-8859-8-I", "Shift_JIS", "EUC-JP",   "ISO-2022-JP",   "GBK",
    "gb18030",      "Big5",      "EUC-KR",   "x-user-defined"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Mode 0 tests a body with no Content-Type at all; modes 1 and 2 both read a header text.
  const int mode = in.ConsumeIntegralInRange<int>(0, 2);
  std::optional<std::string> content_type;
  if (mode > 0)
    content_type = in.ConsumeRandomLengthString(80);
  const std::string pick =
      kEncodings[in.ConsumeIntegralInRange<std::size_t>(0, kEncodings.size() - 1)];
  const std::string body = in.ConsumeRemainingBytesAsString();

  if (content_type) {
    auto label = charset_parameter(*content_type);
    if (label) {
      auto enc = encoding_for_label(*label);
      // A name the lookup returns must map to itself, so looking it up a second time never changes
      // it.
      if (enc)
        fuzz::expect(encoding_for_label(*enc) == enc, "a canonical name is its own label");
    }
  }
  fuzz::expect(fuzz::valid_utf8(decode_body_text(body, content_type)),
               "a decoded body is valid UTF-8");
  fuzz::expect(fuzz::valid_utf8(decode_text(body, pick)), "every decoder gives valid UTF-8");
  // Only bodies that are valid UTF-8 and start with none of the three leading byte runs compared
  // here must come back unchanged. compare on a shorter body reports a difference, so short and
  // empty bodies pass this filter.
  if (fuzz::valid_utf8(body) && body.compare(0, 3, "\xEF\xBB\xBF") != 0 &&
      body.compare(0, 2, "\xFE\xFF") != 0 && body.compare(0, 2, "\xFF\xFE") != 0)
    fuzz::expect(decode_body_text(body, std::nullopt) == body, "UTF-8 without a mark is unchanged");
  return 0;
}
