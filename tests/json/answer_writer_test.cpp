// Answers written straight into a text must be the very bytes the JSON library would write for
// the same records: the page parses them, and the paired file and the answers share one form.
#include <gtest/gtest.h>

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

} // namespace
} // namespace qlm
