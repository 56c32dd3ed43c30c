// Answers written straight into a text must be the very bytes the JSON library would write for
// the same records: the page parses them, and the paired file and the answers share one form.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/json_write.hpp"
#include "types/records.hpp"

namespace qlm {
namespace {

TEST(AnswerWriter, SameBytesAsTheJsonLibraryForEveryKindOfName) {
  const std::vector<std::string> names = {
      "plain.txt",
      "",
      "with space and ~!@#$%^&*()",
      "quote\"inside",
      "back\\slash",
      "solidus/kept",
      std::string("nul\0mid", 7),
      "tab\tnew\nline\rbell\x07",
      "del\x7f",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", // é, CJK, emoji
      "bad\xff\xfeutf8",
      "cut\xe6\x97",
      "overlong\xc0\xaf",
      "surrogate\xed\xa0\x80",
      "\x08\x0c\x0b\x1f\x01 controls",
      "{\"items\":[{\"name\":\"a \\\"b\\\"\",\"path\":\"/s/a\"}]}", // a listing as an answer
  };
  for (const auto& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const LocalFileEntry entry{name, "/x/" + name, true, 18446744073709551615ull, 0};
    std::string direct;
    append_json_object(direct, entry);
    EXPECT_EQ(direct, to_compact_json(to_json(entry)));

    const DiscoveredDevice device{"10.0.0.2", name, name, 65535, false};
    std::string written;
    append_json_object(written, device);
    EXPECT_EQ(written, to_compact_json(to_json(device)));

    std::string text;
    append_json_string(text, name);
    EXPECT_EQ(text, to_compact_json(nlohmann::json(name)));
  }
}

// Texts with escapes at every place a word of eight bytes can put them, written into a fresh
// text, and in the text's own room (with room to spare, with none): the library's bytes always;
// and the escapes undone give the text back.
TEST(AnswerWriter, EscapesAtEveryPlaceGiveTheLibrarysBytes) {
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           "\"",
                                           "\\",
                                           "\n",
                                           "\x01",
                                           "\x1f",
                                           "\x7f",
                                           "/",
                                           "\xc3\xa9",
                                           "\xf0\x9f\x98\x80",
                                           " ",
                                           "~",
                                           "\xc2\x85",
                                           "\t",
                                           "\r",
                                           "\b",
                                           "\f",
                                           std::string(1, '\0'),
                                           "\xff"};
  std::mt19937 gen(20261216);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = static_cast<int>(gen() % 40);
    for (int j = 0; j < length; ++j)
      text += pieces[gen() % (i % 3 == 0 ? pieces.size() : pieces.size() - 1)];
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::string want = to_compact_json(nlohmann::json(text));

    std::string appended = "[";
    append_json_string(appended, text);
    ASSERT_EQ(appended, "[" + want);

    std::string roomy;
    roomy.reserve(text.size() * 6 + 2);
    roomy = text;
    ASSERT_EQ(to_json_string(std::move(roomy)), want);

    std::string tight(text);
    tight.shrink_to_fit();
    ASSERT_EQ(to_json_string(std::move(tight)), want);

    // Escaped and put back where it lies, after a byte that stays: the very bytes again, the
    // invalid ones too.
    std::string escaped(1 + text.size() * 6, '[');
    char* const end =
        json_string_detail::write_escaped(text.data(), text.size(), escaped.data() + 1);
    escaped.resize(static_cast<std::size_t>(end - escaped.data()));
    json_string_detail::unescape_in_place(escaped, 1);
    ASSERT_EQ(escaped, "[" + text);
  }
}

} // namespace
} // namespace qlm
