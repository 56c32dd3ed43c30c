// The listing read into records without a document tree: the outcomes a document tree gave
// (last key wins, the syntax of the whole text first, then the format, then the first bad item),
// and the quick reader agreeing with the full one on every text, hostile or broken ones too.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "device/remote_walk.hpp"

namespace qlm {
namespace {

// The four fields an entry is compared on, with defaulted equality so whole vectors compare member
// by member. Cases that brace-initialise only name and path leave size at 0 and is_dir false, and
// that is what those cases expect.
struct Entry {
  std::string name, path;
  std::uint64_t size = 0;
  bool is_dir = false;
  bool operator==(const Entry&) const = default;
};

// Copies name, path, size and is_dir of each listed entry in the order it was read. A comparison
// of the results therefore also checks the order and the count of entries. Any other member of
// RemoteFileEntry takes no part in it.
std::vector<Entry> entries_of(const std::vector<RemoteFileEntry>& listed) {
  std::vector<Entry> out;
  for (const auto& e : listed)
    out.push_back({e.name, e.path, e.size, e.is_dir});
  return out;
}

// One input text and the outcome it must have. If entries is set, the text must read to exactly
// that list. If not, reading must fail and error holds the exact message.
struct Case {
  const char* what;
  std::string body;
  std::optional<std::vector<Entry>> entries; // when it reads
  std::string error = {};                    // otherwise
};

// Builds the list afresh on each call, so each of the two scans in the test below gets its own
// copy of the cases.
std::vector<Case> cases() {
  // A balanced array nested 20000 levels deep, 40000 bytes in all, placed as the value of a field
  // no entry uses. Both readers must step over it and still yield the one entry a.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  // A single zero byte as a string. Concatenating a string literal that held it would stop at that
  // byte, so the NUL cases build their text from this instead.
  const std::string nul(1, '\0');
  // Two worked outcomes. In the isDirectory and size case, a keeps its last values 1 and "5";
  // neither is a boolean or a number, so a reads as size 0 and not a directory, while b's last
  // values give size 5 and true. In the sizes case, only whole non-negative numbers up to
  // 18446744073709551615 are kept. One past that, a negative, a fraction, 1.0 or an exponent form
  // such as 2E1 all read as size 0.
  return {
      // A key given twice counts with its last value.
      {"last items wins: not an array", R"({"items":[{"name":"a","path":"/a"}],"items":5})",
       std::nullopt, "Invalid response format"},
      {"last items wins: an array", R"({"items":5,"items":[{"name":"a","path":"/a"}]})",
       std::vector<Entry>{{"a", "/a"}}},
      {"last items wins: the second list",
       R"({"items":[{"name":"a","path":"/a"}],"items":[{"name":"b","path":"/b"}]})",
       std::vector<Entry>{{"b", "/b"}}},
      {"an earlier bad list is forgotten",
       R"({"items":[{"path":"/a"}],"items":[{"name":"b","path":"/b"}]})",
       std::vector<Entry>{{"b", "/b"}}},
      {"last name wins: not a string", R"({"items":[{"name":"a","name":7,"path":"/a"}]})",
       std::nullopt, "Missing name"},
      {"last name wins: a string", R"({"items":[{"name":7,"name":"a","path":"/a"}]})",
       std::vector<Entry>{{"a", "/a"}}},
      {"last isDirectory and size win",
       R"({"items":[{"name":"a","path":"/a","isDirectory":true,"isDirectory":1,"size":5,"size":"5"},
                    {"name":"b","path":"/b","isDirectory":0,"isDirectory":true,"size":"5","size":5}]})",
       std::vector<Entry>{{"a", "/a", 0, false}, {"b", "/b", 5, true}}},
      // Values the listing does not look into, however deep.
      {"a name that is an object", R"({"items":[{"name":{"x":"y"},"path":"/a"}]})", std::nullopt,
       "Missing name"},
      {"a path that is an array", R"({"items":[{"name":"a","path":["/a"]}]})", std::nullopt,
       "Missing path"},
      {"nested look-alikes are not the listing's",
       R"({"meta":{"items":[{"path":"/x"}]},"items":[{"name":"a","path":"/a",
           "extra":{"name":5,"items":[1],"path":null}}]})",
       std::vector<Entry>{{"a", "/a"}}},
      {"deep nesting in an ignored field",
       R"({"items":[{"name":"a","path":"/a","x":)" + deep + "}]}", std::vector<Entry>{{"a", "/a"}}},
      {"items at the top only", R"({"x":{"items":[]}})", std::nullopt, "Invalid response format"},
      // The order of judgement: syntax, then the format, then the first bad item.
      {"a syntax error after a bad item", R"({"items":[{"path":"/x"}, })", std::nullopt,
       "parse error at line 1, column 26: syntax error while parsing value - unexpected '}'; "
       "expected '[', '{', or a literal"},
      {"a syntax error after a bad format", R"([1,2,)", std::nullopt,
       "parse error at line 1, column 6: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"trailing text", R"({"items":[]} x)", std::nullopt,
       "parse error at line 1, column 14: syntax error while parsing value - invalid literal; last "
       "read: '\"items\":[]} x'; expected end of input"},
      {"the first bad item decides", R"({"items":[{"name":"a"},{"path":"/b"}]})", std::nullopt,
       "Missing path"},
      {"an item that is no object", R"({"items":[{"name":"a","path":"/a"},"b"]})", std::nullopt,
       "Missing name"},
      {"an item that is a list", R"({"items":[[{"name":"a","path":"/a"}]]})", std::nullopt,
       "Missing name"},
      {"top level not an object", R"("items")", std::nullopt, "Invalid response format"},
      {"nothing at all", "", std::nullopt,
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"an empty listing", " \t\r\n{ \"items\" : [ ] }\n", std::vector<Entry>{}},
      // Strings and numbers as JSON has them.
      {"escapes and characters beyond the BMP",
       R"({"items":[{"name":"a\"b\\c\/d\u00e9\ud83d\ude00\b\f\n\r\t","path":"/caf\u00C9"}]})",
       std::vector<Entry>{{"a\"b\\c/d\xC3\xA9\xF0\x9F\x98\x80\b\f\n\r\t", "/caf\xC3\x89"}}},
      {"UTF-8 as it is", "{\"items\":[{\"name\":\"\xE6\x97\xA5\xF0\x9F\x93\xB7\",\"path\":\"/\"}]}",
       std::vector<Entry>{{"\xE6\x97\xA5\xF0\x9F\x93\xB7", "/"}}},
      {"a lone surrogate", R"({"items":[{"name":"\ud83d","path":"/a"}]})", std::nullopt,
       "parse error at line 1, column 26: syntax error while parsing value - invalid string: "
       "surrogate U+D800..U+DBFF must be "
       "followed by U+DC00..U+DFFF; last read: '\"\\ud83d\"'"},
      {"ill-formed UTF-8", "{\"items\":[{\"name\":\"\xC3\x28\",\"path\":\"/a\"}]}", std::nullopt,
       "parse error at line 1, column 21: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte; last read: "
       "'\"\xC3\x28'"},
      {"a control character", "{\"items\":[{\"name\":\"a\x01\",\"path\":\"/a\"}]}", std::nullopt,
       "parse error at line 1, column 21: syntax error while parsing value - invalid string: "
       "control character U+0001 (SOH) must be "
       "escaped to \\u0001; last read: '\"a<U+0001>'"},
      {"sizes", R"({"items":[{"name":"a","path":"/a","size":0},{"name":"b","path":"/b","size":-0},
          {"name":"c","path":"/c","size":1.0},{"name":"d","path":"/d","size":2E1},
          {"name":"e","path":"/e","size":18446744073709551615},
          {"name":"f","path":"/f","size":18446744073709551616},
          {"name":"g","path":"/g","size":-5},{"name":"h","path":"/h","size":1e-2}]})",
       std::vector<Entry>{{"a", "/a", 0},
                          {"b", "/b", 0},
                          {"c", "/c", 0},
                          {"d", "/d", 0},
                          {"e", "/e", 18446744073709551615ull},
                          {"f", "/f", 0},
                          {"g", "/g", 0},
                          {"h", "/h", 0}}},
      {"a leading zero", R"({"items":[{"name":"a","path":"/a","size":07}]})", std::nullopt,
       "parse error at line 1, column 43: syntax error while parsing object - unexpected number "
       "literal; expected '}'"},
      {"a byte-order mark is skipped", "\xEF\xBB\xBF{\"items\":[]}", std::vector<Entry>{}},
      // A NUL byte is no end of the text: outside a string it is a byte no token begins with.
      {"a NUL after the listing", R"({"items":[]})" + nul + "trailing garbage", std::nullopt,
       "parse error at line 1, column 13: syntax error while parsing value - invalid literal; last "
       "read: '\"items\":[]}<U+0000>'; expected end of input"},
      {"a NUL at the very end", R"({"items":[]})" + nul, std::nullopt,
       "parse error at line 1, column 13: syntax error while parsing value - invalid literal; last "
       "read: '\"items\":[]}<U+0000>'; expected end of input"},
      {"a NUL between values", R"({"items":[)" + nul + "]}", std::nullopt,
       "parse error at line 1, column 11: syntax error while parsing value - invalid literal; last "
       "read: '\"items\":[<U+0000>'"},
      {"a NUL after a number", R"({"items":[{"name":"a","path":"/a","size":12)" + nul + "}]}",
       std::nullopt,
       "parse error at line 1, column 44: syntax error while parsing object - invalid literal; "
       "last read: '12<U+0000>'; expected '}'"},
      {"a NUL in a string", R"({"items":[{"name":"a)" + nul + R"(","path":"/a"}]})", std::nullopt,
       "parse error at line 1, column 21: syntax error while parsing value - invalid string: "
       "control character U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>'"},
      {"an escaped NUL in a string", R"({"items":[{"name":"a\u0000","path":"/a"}]})",
       std::vector<Entry>{{std::string("a") + nul, "/a"}}},
  };
}

// Runs every case through both reading modes with the same expected outcomes. The quick scan must
// therefore match the full reader on duplicate keys, deep nesting and every error text.
TEST(ListingParse, OutcomesAsADocumentTreeGaveThem) {
  for (const auto scan : {ListingScan::quick, ListingScan::full}) {
    for (const auto& c : cases()) {
      // Tags any failure with the case and the mode, since each case runs twice.
      SCOPED_TRACE(std::string(c.what) + (scan == ListingScan::quick ? " (quick)" : " (full)"));
      const auto listed = parse_remote_listing(c.body, scan);
      if (c.entries) {
        // An ASSERT returns from the whole test, not only from this case. So on a failed read,
        // *listed is never dereferenced, and the printed error shows why the read failed.
        ASSERT_TRUE(listed.ok()) << listed.error();
        EXPECT_EQ(entries_of(*listed), *c.entries);
      } else {
        // A case without entries must fail. The ASSERT keeps error() from being read on a success.
        ASSERT_FALSE(listed.ok());
        // Errors compare as whole strings, so the line and column must match exactly. In the
        // syntax-after-a-bad-item case, the unexpected '}' sits at column 26, counting the opening
        // brace as column 1. That syntax error wins even though the first item has no name.
        EXPECT_EQ(listed.error(), c.error);
      }
    }
  }
}

// Texts near a listing: a valid one with a few bytes changed, dropped or added, drawn from what
// can change a JSON reading (structure, escapes, numbers, literals, broken UTF-8).
std::string mutated(std::mt19937& gen, std::string text) {
  // Fragments spliced into the text, each drawn with equal chance. The vector is a function-local
  // static, built once and shared by every call.
  static const std::vector<std::string> pieces = {"{",
                                                  "}",
                                                  "[",
                                                  "]",
                                                  "\"",
                                                  ":",
                                                  ",",
                                                  "\\",
                                                  "\\u",
                                                  "\\ud83d",
                                                  "\\ude00",
                                                  "\\u00e9",
                                                  "0",
                                                  "7",
                                                  "-",
                                                  "+",
                                                  ".",
                                                  "e",
                                                  "E",
                                                  "true",
                                                  "false",
                                                  "null",
                                                  " ",
                                                  "\t",
                                                  "\n",
                                                  "\x01",
                                                  std::string(1, '\0'),
                                                  "\x7F",
                                                  "\xC3",
                                                  "\xA9",
                                                  "\xED\xA0\x80",
                                                  "\xF4\x90\x80\x80",
                                                  "\xEF\xBB\xBF",
                                                  "\"name\"",
                                                  "\"path\"",
                                                  "\"items\"",
                                                  "\"size\"",
                                                  "\"isDirectory\"",
                                                  "18446744073709551616"};
  // One to three edits per text, since gen() % 3 yields 0, 1 or 2.
  const int changes = 1 + static_cast<int>(gen() % 3);
  // The loop stops early if erasing has emptied the text, because the erase and replace below
  // index text.size() - 1.
  for (int i = 0; i < changes && !text.empty(); ++i) {
    // The position ranges from 0 to size inclusive, so an insertion can also append at the end.
    const std::size_t at = gen() % (text.size() + 1);
    const std::string& piece = pieces[gen() % pieces.size()];
    // Each edit is an insertion, a deletion or a replacement, chosen with equal chance.
    switch (gen() % 3) {
    case 0:
      text.insert(at, piece);
      break;
    case 1:
      // Erases 1 to 4 bytes starting at the clamped position, stopping early at the end of the
      // text. The clamp to size() - 1 makes a position equal to size still remove the last byte
      // rather than nothing.
      text.erase(std::min(at, text.size() - 1), 1 + gen() % 4);
      break;
    default:
      // Replaces one byte with the piece, which may be longer, so the text can grow. Replacing a
      // byte with true, for example, adds three bytes.
      text.replace(std::min(at, text.size() - 1), 1, piece);
      break;
    }
  }
  return text;
}

// Gives each text to both modes and requires the same outcome: success in both with the same
// entries in the same order, or failure in both with the same error text.
TEST(ListingParse, QuickAndFullReadersAgreeOnEveryText) {
  // The first base is an ordinary listing with escapes, a nested extra value and a surrogate pair.
  // The second adds an items look-alike under x, a duplicate name, an escaped NUL, an exponent
  // size and the largest size that is kept.
  const std::string bases[] = {
      R"({"items":[{"name":"IMG_1.jpg","path":"/s/DCIM/IMG_1.jpg","isDirectory":false,)"
      R"("size":1234,"lastModified":1715900000000},{"name":"Caf\u00e9 \"x\"","path":)"
      R"("/s/Caf\u00e9","isDirectory":true,"size":4096,"extra":{"a":[1,2.5,-3e2,null,true]}},)"
      R"({"name":"\ud83d\ude00","path":"/s/e","size":0}]})",
      R"({"x":[{"items":1}],"items":[{"path":"/a","name":"a","name":"b"},{"name":"c\u0000",)"
      R"("path":"\ud834\udd1e","size":1e2,"isDirectory":true},{"name":"d","path":"/d",)"
      R"("size":18446744073709551615}],"z":null})",
  };
  // A fixed seed makes the mutated texts the same on every run, so any failure can be repeated.
  std::mt19937 gen(20240517);
  for (const auto& base : bases) {
    // Counts the texts that read, so the check at the end can show the edits leave some texts
    // valid and break others.
    std::size_t read_ok = 0;
    constexpr int kTexts = 30000;
    for (int i = 0; i < kTexts; ++i) {
      // Index 0 checks the base text itself, unchanged.
      const std::string text = i == 0 ? base : mutated(gen, base);
      const auto quick = parse_remote_listing(text, ListingScan::quick);
      const auto full = parse_remote_listing(text, ListingScan::full);
      // The text is printed on a failure because it is the only record of which edits produced it.
      ASSERT_EQ(quick.ok(), full.ok()) << text;
      if (full.ok()) {
        ++read_ok;
        ASSERT_EQ(entries_of(*quick), entries_of(*full)) << text;
      } else {
        ASSERT_EQ(quick.error(), full.error()) << text;
      }
    }
    // The changes reach both sides: texts that still read, and texts that fail.
    EXPECT_GT(read_ok, kTexts / 30u);
    EXPECT_LT(read_ok, kTexts * 29u / 30u);
  }
}

} // namespace
} // namespace qlm
