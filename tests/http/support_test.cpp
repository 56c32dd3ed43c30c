/*
 * Checks the support helpers against tables of exact expected output: form and URI-component
 * encoding of query values, locale-free full case mapping, charset labels and Content-Type
 * parameters, body decoding, URL parsing and serialisation, and the authority check for device
 * addresses. Each assertion streams its input, so a failure names its row.
 */
#include <gtest/gtest.h>

#include "support/charset.hpp"
#include "support/form_encoding.hpp"
#include "support/unicode_case.hpp"
#include "support/url.hpp"

namespace qlm {
namespace {

// The two encoders differ only on space and on the characters !~'(): the form rules write space as
// + and escape those five, while the component rules write %20 and leave them as they are. Both
// keep *-._ as they are and escape + & = % and /.
TEST(FormEncoding, QueryValuesByTheFormRules) {
  struct Case {
    std::string in, form, component;
  } cases[] = {
      {"My Files", "My+Files", "My%20Files"},
      {"a+b", "a%2Bb", "a%2Bb"},
      {"/storage/emulated/0", "%2Fstorage%2Femulated%2F0", "%2Fstorage%2Femulated%2F0"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9", "%C3%A9t%C3%A9"},
      {"*-._", "*-._", "*-._"},
      {"!~'()", "%21%7E%27%28%29", "!~'()"},
      {"a&b=c%", "a%26b%3Dc%25", "a%26b%3Dc%25"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_urlencode(c.in), c.form) << c.in;
    EXPECT_EQ(uri_component_encode(c.in), c.component) << c.in;
  }
  // Pairs are joined with = and & in the given order, with each name and value form-encoded. So
  // the space in the path becomes + while the + in the file name becomes %2B.
  EXPECT_EQ(
      form_urlencode_pairs({{"path", "/storage/emulated/0/My Files"}, {"filename", "a+b.txt"}}),
      "path=%2Fstorage%2Femulated%2F0%2FMy+Files&filename=a%2Bb.txt");
}

TEST(UnicodeCase, FullUpperCasingWithoutLocale) {
  EXPECT_EQ(to_upper_full("post"), "POST");
  EXPECT_EQ(to_upper_full("Delete"), "DELETE");
  EXPECT_EQ(to_upper_full(""), "");
  EXPECT_EQ(to_upper_full("stra\xC3\x9F"
                          "e"),
            "STRASSE");               // one letter becomes two
  EXPECT_EQ(to_upper_full("i"), "I"); // never the Turkish dotted capital
  // Lower-casing is checked on a string that mixes a multi-byte letter with an ASCII one, so the
  // mapping must work on whole UTF-8 sequences rather than single bytes.
  EXPECT_EQ(to_lower_full("\xC3\x84"
                          "B"),
            "\xC3\xA4"
            "b");
}

// Labels match without regard to case and after surrounding whitespace is trimmed, and several map
// to one canonical name: both ISO-8859-1 and Latin1 give windows-1252, and a bare utf-16 gives the
// little-endian form. An unknown label gives no value instead of a fallback.
TEST(Charset, LabelsFollowTheEncodingStandard) {
  EXPECT_EQ(encoding_for_label("ISO-8859-1"), "windows-1252");
  EXPECT_EQ(encoding_for_label("  Latin1 "), "windows-1252");
  EXPECT_EQ(encoding_for_label("utf8"), "UTF-8");
  EXPECT_EQ(encoding_for_label("sjis"), "Shift_JIS");
  EXPECT_EQ(encoding_for_label("utf-16"), "UTF-16LE");
  EXPECT_EQ(encoding_for_label("no-such-charset"), std::nullopt);
}

// Parameter names match without regard to case, and a quoted value comes back unquoted. A header
// that is not a type/subtype, or a charset with no = value, yields nothing.
TEST(Charset, CharsetParameterOfContentType) {
  EXPECT_EQ(charset_parameter("text/plain; charset=ISO-8859-1"), "ISO-8859-1");
  EXPECT_EQ(charset_parameter("text/plain;CHARSET=\"koi8-r\""), "koi8-r");
  EXPECT_EQ(charset_parameter("application/json"), std::nullopt);
  EXPECT_EQ(charset_parameter("not a media type; charset=latin1"), std::nullopt);
  EXPECT_EQ(charset_parameter("text/plain; charset"), std::nullopt);
}

// The order the rows fix is this: a byte-order mark wins over any header label and is removed;
// otherwise the header's charset is used; with no usable charset the body is read as UTF-8. Each
// undecodable sequence, including one cut short at the end, becomes one replacement sequence.
TEST(Charset, BodiesDecodeByCharsetBomAndReplacement) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> content_type;
    std::string text;
  } cases[] = {
      {"no header is UTF-8", "caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
      {"ISO-8859-1", "caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"ISO-8859-1 is windows-1252", "\x80", "text/plain; charset=iso-8859-1", "\xE2\x82\xAC"},
      {"UTF-8 BOM dropped", "\xEF\xBB\xBF{}", "application/json", "{}"},
      {"BOM overrides the label", "\xEF\xBB\xBF\xC3\xA9", "text/plain; charset=iso-8859-1",
       "\xC3\xA9"},
      {"UTF-16LE BOM", std::string("\xFF\xFEh\0i\0", 6), std::nullopt, "hi"},
      {"invalid UTF-8",
       "a\xFF"
       "b\xE2\x82",
       std::nullopt,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"unknown label falls back to UTF-8", "\xC3\xA9", "text/plain; charset=bogus", "\xC3\xA9"},
      {"unparsable header falls back", "\xC3\xA9", "garbage", "\xC3\xA9"},
      {"ICU converter", "\xC1", "text/plain; charset=koi8-r", "\xD0\xB0"},
      {"empty", "", "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text) << c.what;
}

// Serialisation lower-cases the scheme and host, drops a default port, resolves dot segments and
// strips surrounding whitespace. It writes other IPv4 forms and long IPv6 canonically, treats
// backslashes as slashes, gives a non-ASCII host its punycode form, and escapes a quote in the
// query but not a tilde in the path.
TEST(Url, SerialisesAsTheUrlStandardWrites) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"https://127.0.0.1:8444/api/auth", "https://127.0.0.1:8444/api/auth"},
      {"HTTPS://Device.Local:443", "https://device.local/"},
      {"https://10.0.0.2:8444/api/../api/./browse?path=/a b#top",
       "https://10.0.0.2:8444/api/browse?path=/a%20b#top"},
      {"  https://0x7f.1:8444/x\t", "https://127.0.0.1:8444/x"},
      {"https://[0:0:0:0:0:0:0:1]:8444/", "https://[::1]:8444/"},
      {"http:\\\\host\\a\\b", "http://host/a/b"},
      {"https://user:pw@h/", "https://user:pw@h/"},
      {"https://h/%7e?q='x'", "https://h/%7e?q=%27x%27"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/"},
      {"mailto:someone", "mailto:someone"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.in);
    ASSERT_TRUE(url) << c.in;
    EXPECT_EQ(url->serialize(), c.out) << c.in;
  }
  // Each of these must fail: empty, no scheme, no host, a port beyond 65535 or with a non-digit,
  // an unclosed bracket, a space in the host, an IPv4 part above 255, and a scheme starting with a
  // digit.
  for (std::string bad : {"", "no scheme", "https://", "https://h:99999/", "https://h:8x/",
                          "https://[::1/", "https://a b/", "https://256.0.0.1/", "1http://h/"})
    EXPECT_FALSE(parse_url(bad)) << bad;
}

// A device address becomes a URL's whole authority ("https://" + address + "/api/browse"). The
// parser skips every slash after "https:", so an address that names no host does not fail there:
// "" gives the host "api", "/x" the host "x". Such addresses are refused by the check instead.
TEST(Url, DeviceAddressesThatNameNoHostAreRefused) {
  // Each address here is empty, holds only whitespace, starts with a port, path, query, fragment
  // or backslash, or has userinfo with nothing after it. The check must report exactly "empty
  // host" for each of them instead of letting the parser take a later segment as the host.
  for (std::string bad : {"", ":8080", ":", "/x", "//x", "/", "\\x", "?x", "#x", "@", "user@",
                          "user:pw@:8444", "\t", "\t\n:8080", "/192.168.1.5:8444"}) {
    auto checked = check_url_authority(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error(), "empty host") << bad;
  }
  // An address with a host of its own keeps it; what follows it is the URL's business.
  const std::pair<std::string, std::string> good[] = {
      {"192.168.1.5:8444", "192.168.1.5"},
      {"127.0.0.1", "127.0.0.1"},
      {"[::1]:8444", "[::1]"},
      {"Device.Local:8446", "device.local"},
      {"u@10.0.0.2:8444", "10.0.0.2"},
      {"x/y", "x"},
      {"h:", "h"},
  };
  // Each accepted address is also parsed inside the URL the client builds. The parser must take
  // the address's own host from it, lower-cased, with userinfo, port and any path removed.
  for (const auto& [address, host] : good) {
    EXPECT_TRUE(check_url_authority(address)) << address;
    auto url = parse_url("https://" + address + "/api/browse");
    ASSERT_TRUE(url) << address;
    EXPECT_EQ(url->host, host) << address;
  }
}

} // namespace
} // namespace qlm
