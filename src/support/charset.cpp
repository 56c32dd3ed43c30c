/*
 * Turns answer bytes into UTF-8 text following the WHATWG Encoding Standard. decode_body_text
 * takes the charset parameter out of a Content-Type with charset_parameter. It maps that label to
 * a canonical encoding name through encoding_for_label, whose label index is built once, and
 * passes the bytes to decode_text. decode_text lets a leading byte-order mark win, then picks a
 * hand-written decoder for UTF-8, UTF-16, windows-1252, x-user-defined or replacement. Names
 * listed in icu_name go to an ICU converter, and any other name decodes as UTF-8. The decoders
 * write U+FFFD for bytes they cannot map instead of failing.
 */
#include "support/charset.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include "support/text.hpp"

namespace qlm {
namespace {

// One canonical encoding name with every lower-case label that selects it; encoding_for_label
// flattens these rows into a label-to-name map.
struct EncodingLabels {
  const char* name;
  std::vector<const char*> labels;
};

// The label table of the Encoding Standard.
const std::vector<EncodingLabels>& label_table() {
  // A function-local static, built on the first call and shared by later ones. Labels are kept
  // lower case because encoding_for_label lower-cases the label before it looks it up.
  static const std::vector<EncodingLabels> table = {
      {"UTF-8",
       {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
        "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
        "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
        "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
        "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
        "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
        "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
        "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
        "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
        "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
        "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
        "iso-ir-58", "x-gbk"}},
      {"gb18030", {"gb18030"}},
      {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
        "x-sjis"}},
      {"EUC-KR",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
        "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement",
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
        "replacement"}},
      {"UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", {"x-user-defined"}},
  };
  return table;
}

// ICU converters for the encodings decoded through ICU.
const char* icu_name(std::string_view encoding) {
  // Canonical name to ICU converter name, for the encodings that have no dedicated decoder here.
  // Several names map to a differently named converter: ISO-8859-8-I shares the ISO-8859-8
  // converter, and EUC-KR uses windows-949. UTF-8, UTF-16, windows-1252, x-user-defined and
  // replacement are absent because decode_text handles them before it asks this map.
  static const std::unordered_map<std::string_view, const char*> names = {
      {"IBM866", "ibm-866"},
      {"ISO-8859-2", "ISO-8859-2"},
      {"ISO-8859-3", "ISO-8859-3"},
      {"ISO-8859-4", "ISO-8859-4"},
      {"ISO-8859-5", "ISO-8859-5"},
      {"ISO-8859-6", "ISO-8859-6"},
      {"ISO-8859-7", "ISO-8859-7"},
      {"ISO-8859-8", "ISO-8859-8"},
      {"ISO-8859-8-I", "ISO-8859-8"},
      {"ISO-8859-10", "ISO-8859-10"},
      {"ISO-8859-13", "ISO-8859-13"},
      {"ISO-8859-14", "ISO-8859-14"},
      {"ISO-8859-15", "ISO-8859-15"},
      {"ISO-8859-16", "ISO-8859-16"},
      {"KOI8-R", "KOI8-R"},
      {"KOI8-U", "KOI8-U"},
      {"macintosh", "macintosh"},
      {"windows-874", "windows-874"},
      {"windows-1250", "windows-1250"},
      {"windows-1251", "windows-1251"},
      {"windows-1253", "windows-1253"},
      {"windows-1254", "windows-1254"},
      {"windows-1255", "windows-1255"},
      {"windows-1256", "windows-1256"},
      {"windows-1257", "windows-1257"},
      {"windows-1258", "windows-1258"},
      {"x-mac-cyrillic", "x-mac-cyrillic"},
      {"GBK", "GBK"},
      {"gb18030", "gb18030"},
      {"Big5", "Big5-HKSCS"},
      {"EUC-JP", "EUC-JP"},
      {"ISO-2022-JP", "ISO-2022-JP"},
      {"Shift_JIS", "windows-31j"},
      {"EUC-KR", "windows-949"},
  };
  // nullptr for any name not in the map; decode_text then falls back to UTF-8.
  auto it = names.find(encoding);
  return it == names.end() ? nullptr : it->second;
}

constexpr char32_t kReplacement = 0xFFFD;

// The Encoding Standard's UTF-8 decoder: each maximal ill-formed subsequence is one U+FFFD.
std::string decode_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // needed is the number of continuation bytes still to come. lower and upper bound only the
    // first continuation byte, and they are narrowed for E0, ED, F0 and F4, so overlong forms,
    // surrogates and code points above U+10FFFF fail at the second byte.
    int needed = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (b == 0xE0)
        lower = 0xA0;
      if (b == 0xED)
        upper = 0x9F;
      needed = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (b == 0xF0)
        lower = 0x90;
      if (b == 0xF4)
        upper = 0x8F;
      needed = 3;
      cp = b & 0x07;
    } else {
      // C0, C1, F5 to FF and stray continuation bytes cannot start a sequence, so each becomes one
      // U+FFFD.
      append_utf8(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool bad = false;
    // After the first continuation byte the bounds widen back to 80 to BF for the remaining ones.
    for (int k = 0; k < needed; ++k, ++j) {
      if (j >= in.size()) {
        bad = true;
        break;
      }
      auto c = static_cast<unsigned char>(in[j]);
      if (c < lower || c > upper) {
        bad = true;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Example: E2 82 41. E2 needs two continuation bytes, 82 passes, and 41 fails the range check,
    // so one U+FFFD is written and decoding resumes at 41, which then decodes as "A".
    if (bad) {
      append_utf8(out, kReplacement);
      i = j; // the offending byte starts over
    } else {
      append_utf8(out, cp);
      i = j;
    }
  }
  return out;
}

// Reads 16-bit code units in the given byte order and joins a lead surrogate (D800 to DBFF) with
// the trail (DC00 to DFFF) that directly follows it into one code point.
std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  std::optional<char16_t> lead;
  std::size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(in[i]), b1 = static_cast<unsigned char>(in[i + 1]);
    char16_t unit =
        big_endian ? static_cast<char16_t>((b0 << 8) | b1) : static_cast<char16_t>((b1 << 8) | b0);
    // A lead not followed by a trail becomes U+FFFD, and the current unit is then handled on its
    // own instead of being dropped.
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        append_utf8(out,
                    0x10000 + ((static_cast<char32_t>(*lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      append_utf8(out, kReplacement);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A lead left unpaired at the end, an odd final byte, or both together add a single U+FFFD.
  if (lead || i < in.size())
    append_utf8(out, kReplacement);
  return out;
}

// windows-1252 as the Encoding Standard has it: 0x80-0x9F are the Windows characters, the five
// holes map to the C1 controls of the same value.
std::string decode_windows_1252(std::string_view in) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(in.size());
  for (unsigned char b : in) {
    // kHigh is indexed by the byte minus 0x80. Every other byte maps to the code point of the same
    // value.
    if (b >= 0x80 && b <= 0x9F) {
      append_utf8(out, kHigh[b - 0x80]);
    } else {
      append_utf8(out, b);
    }
  }
  return out;
}

// ASCII bytes stay as they are; each byte from 80 to FF is shifted by a fixed offset, so the 128
// high bytes land on 128 consecutive code points.
std::string decode_user_defined(std::string_view in) {
  std::string out;
  for (unsigned char b : in)
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + (b - 0x80u)});
  return out;
}

// Decodes through the named ICU converter. When the converter cannot be opened or the conversion
// fails, it falls back to decode_utf8, so the caller gets text either way.
std::string decode_icu(std::string_view in, const char* converter_name) {
  UErrorCode status = U_ZERO_ERROR;
  // The deleter closes the converter on every return path, including both fallbacks.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(converter_name, &status),
                                                          &ucnv_close);
  if (U_FAILURE(status) || !conv)
    return decode_utf8(in);
  // Unmappable and ill-formed bytes become U+FFFD, as in the other decoders.
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                      &status);
  // ICU calls do nothing when they are handed a failing status, so an error left by setting the
  // callback must not carry into the conversion.
  status = U_ZERO_ERROR;
  icu::UnicodeString text(in.data(), static_cast<int32_t>(in.size()), conv.get(), status);
  if (U_FAILURE(status))
    return decode_utf8(in);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The white space trimmed from labels; vertical tab is not in this set.
bool is_ascii_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

} // namespace

// Trims, lower-cases and then looks up. Example: " Latin1\n" becomes "latin1", which maps to
// "windows-1252".
std::optional<std::string> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_ws(label.front()))
    label.remove_prefix(1);
  while (!label.empty() && is_ascii_ws(label.back()))
    label.remove_suffix(1);
  // Built from label_table on the first call. emplace keeps the first name if a label were listed
  // twice.
  static const auto index = [] {
    std::unordered_map<std::string, std::string> m;
    for (const auto& e : label_table())
      for (const char* l : e.labels)
        m.emplace(l, e.name);
    return m;
  }();
  auto it = index.find(ascii_lower(label));
  if (it == index.end())
    return std::nullopt;
  return it->second;
}

// Checks in order: every byte of the value, then the type/subtype essence, then each ";
// name=value" parameter in turn. One malformed piece rejects the whole value, not only that
// parameter.
std::optional<std::string> charset_parameter(std::string_view value) {
  // A media type: type "/" subtype, then "; name=value" parameters, value a token or a quoted
  // string. Anything else means the header cannot be read and no charset is taken from it.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c >= 0x7F)
      return std::nullopt;
  std::size_t semi = value.find(';');
  std::string_view essence = trim_ows(value.substr(0, semi));
  std::size_t slash = essence.find('/');
  // Type and subtype must both be non-empty: "text/" and "/plain" yield nothing.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size())
    return std::nullopt;
  for (std::size_t i = 0; i < essence.size(); ++i)
    if (i != slash && !is_http_token_char(static_cast<unsigned char>(essence[i])))
      return std::nullopt;
  std::optional<std::string> charset;
  std::size_t pos = semi;
  // At the top of each pass, pos sits on the ';' that opens the next parameter.
  while (pos != std::string_view::npos && pos < value.size()) {
    ++pos; // past ';'
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
      ++pos;
    if (pos >= value.size())
      break;
    std::size_t eq = pos;
    while (eq < value.size() && is_http_token_char(static_cast<unsigned char>(value[eq])))
      ++eq;
    // A parameter name must be a non-empty token followed directly by '=', so "charset =x" and a
    // bare "charset" both fail.
    if (eq == pos || eq >= value.size() || value[eq] != '=')
      return std::nullopt;
    std::string name = ascii_lower(value.substr(pos, eq - pos));
    std::size_t v = eq + 1;
    std::string param;
    // In a quoted value a backslash makes the next byte literal, so a backslash before a quote
    // keeps the quote in the value. A quote that never closes fails.
    if (v < value.size() && value[v] == '"') {
      ++v;
      bool closed = false;
      while (v < value.size()) {
        char c = value[v++];
        if (c == '\\' && v < value.size()) {
          param += value[v++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          param += c;
        }
      }
      if (!closed)
        return std::nullopt;
    } else {
      std::size_t end = v;
      while (end < value.size() && is_http_token_char(static_cast<unsigned char>(value[end])))
        ++end;
      // An empty unquoted value, as in "charset=;", fails.
      if (end == v)
        return std::nullopt;
      param = std::string(value.substr(v, end - v));
      v = end;
    }
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t'))
      ++v;
    // After a value only blanks may come before the next ';'; "charset=a b" fails.
    if (v < value.size() && value[v] != ';')
      return std::nullopt;
    // Names compare lower case and the first charset wins: "charset=a; CHARSET=b" gives "a",
    // though the later parameter must still parse.
    if (name == "charset" && !charset)
      charset = param;
    // npos ends the loop once the whole value has been used.
    pos = v < value.size() ? v : std::string_view::npos;
  }
  return charset;
}

// The byte-order mark is checked before the encoding name, so a UTF-8 mark decodes as UTF-8 even
// when the encoding named is windows-1252. The mark bytes are not part of the output.
std::string decode_text(std::string_view bytes, std::string_view encoding) {
  auto starts = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
  if (starts("\xEF\xBB\xBF"))
    return decode_utf8(bytes.substr(3));
  if (starts("\xFF\xFE"))
    return decode_utf16(bytes.substr(2), false);
  if (starts("\xFE\xFF"))
    return decode_utf16(bytes.substr(2), true);
  if (encoding == "UTF-8")
    return decode_utf8(bytes);
  if (encoding == "windows-1252")
    return decode_windows_1252(bytes);
  if (encoding == "UTF-16LE")
    return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE")
    return decode_utf16(bytes, true);
  if (encoding == "x-user-defined")
    return decode_user_defined(bytes);
  // Any non-empty input gives exactly one U+FFFD, and empty input gives empty text.
  if (encoding == "replacement")
    return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (const char* name = icu_name(encoding))
    return decode_icu(bytes, name);
  // A name with no decoder of its own and no ICU converter decodes as UTF-8.
  return decode_utf8(bytes);
}

// Starts from UTF-8 and replaces it only when the header parses, has a charset, and that label is
// known. Example: "text/html; charset=latin1" decodes as windows-1252, while "text/html;
// charset=foo" stays UTF-8.
std::string decode_body_text(std::string_view bytes,
                             const std::optional<std::string>& content_type) {
  std::string encoding = "UTF-8";
  if (content_type) {
    if (auto charset = charset_parameter(*content_type)) {
      if (auto e = encoding_for_label(*charset))
        encoding = *e;
    }
  }
  return decode_text(bytes, encoding);
}

} // namespace qlm
