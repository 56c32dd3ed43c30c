/*
 * Checks list_local_directory against two rules. Its entries must come in the order got by stably
 * sorting the raw platform listing with compare_local_entries. Its JSON answer must be exactly
 * each record's own JSON form, joined inside brackets. Each case builds a fresh temporary folder
 * with make, lists it, and compares the names or the JSON with a reference built by rule_order or
 * records_json.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "local/list_local_directory.hpp"
#include "platform/file_system.hpp"
#include "support/json_write.hpp"
#include "support/text.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One entry to create: a file whose content is its own name, or an empty folder when is_dir is
// set.
struct Named {
  std::string name;
  bool is_dir = false;
};

// Creates the folder and any missing parents first, then each entry inside it.
void make(const fs::path& folder, const std::vector<Named>& entries) {
  fs::create_directories(folder);
  for (const auto& e : entries) {
    if (e.is_dir)
      fs::create_directory(folder / e.name);
    else
      std::ofstream(folder / e.name, std::ios::binary) << e.name;
  }
}

std::vector<std::string> names_of(const std::vector<LocalFileEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries)
    names.push_back(e.name);
  return names;
}

// The listing order as the rule states it: the folder's own order, sorted stably by
// compare_local_entries.
std::vector<std::string> rule_order(const std::string& folder) {
  // Reads the raw entries through the platform seam in the order the system returns them. The
  // stable sort below keeps that order among entries that compare_local_entries ranks equal.
  auto raw = platform::list_directory(folder);
  EXPECT_TRUE(raw.ok());
  std::vector<LocalFileEntry> entries;
  for (const auto& d : *raw)
    entries.push_back({utf8_lossy(d.name), "", d.is_dir, 0, 0});
  std::stable_sort(entries.begin(), entries.end(), compare_local_entries);
  return names_of(entries);
}

TEST(LocalListing, OrderIsTheRuleWhateverTheNamesShare) {
  // Twenty-one variants of one word differ only in case. Their relative order is certain to
  // survive only under a stable sort.
  std::vector<Named> case_variants;
  for (const char* n : {"readme", "README", "ReadMe", "rEADME", "Readme", "reAdme", "readMe",
                        "READme", "readmE", "ReAdMe", "rEaDmE", "REadme", "readME", "ReadmE",
                        "rEadme", "reADME", "rEADMe", "REaDME", "ReADmE", "rEaDMe", "REAdMe"})
    case_variants.push_back({n});
  for (const char* n : {"readme-long-A", "README-LONG-a", "Readme-Long-A", "readme-long-b"})
    case_variants.push_back({n});
  // Two case variants are folders, so the ranking of folders against files is checked among
  // case-equal names too.
  case_variants.push_back({"Readme-Long-a", true});
  case_variants.push_back({"READMe", true});

  struct Case {
    const char* what;
    std::vector<Named> entries;
  } cases[] = {
      {"every name starts with more bytes than are compared first",
       {{"IMG_20240101_1"},
        {"IMG_20240101_10"},
        {"IMG_20240101_100"},
        {"IMG_20240101_2"},
        {"IMG_20240101_20"},
        {"IMG_20240101_9999999999"},
        {"IMG_20240101_99999999990"},
        {"IMG_20240101_99999999989"},
        {"IMG_20240101_1x"},
        {"IMG_20240101_1X"},
        {"img_20240101_0"},
        {"IMG_20240101_5", true},
        {"IMG_20240101_3", true}}},
      {"names that differ only past the first eight bytes, or are prefixes of others",
       {{"aaaaaaaa1"},
        {"aaaaaaaa0"},
        {"aaaaaaaa"},
        {"aaaaaaa"},
        {"b"},
        {"aaaaaaaa10"},
        {"AAAAAAAA05"},
        {"aaaaaaaa\x7f"},
        {"aaaaaaaa~"},
        {"aaaaaaaaaaaaaaaa"},
        {"aaaaaaaaaaaaaaab"},
        {"aaaaaaaaaaaaaaa"},
        {"a"},
        {"A"}}},
      {"names equal but for case, more than a sort keeps in place on its own", case_variants},
      {"names outside ASCII, and letters that lower-case to more than one",
       {{"Äpfel"},
        {"äpfel"},
        {"ÄPFEL"},
        {"zeta"},
        {"Zeta"},
        {"ZETA"},
        {"ΟΔΟΣ"},
        {"οδοσ"},
        {"οδος"},
        {"İ"},
        {"i\xCC\x87"},
        {"i"},
        {"I"},
        {"Ω"},
        {"ω"},
        {"bad\xff"},
        {"bad\xef\xbf\xbd"},
        {"Straße"},
        {"STRASSE"},
        {"strasse"}}},
  };
  // Each case gets its own TempDir, so entries never mix across cases and each folder is removed
  // at the end of its iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make(dir.path(), c.entries);
    // The reference is rule_order of the same folder, not a fixed list, because the raw order that
    // ties fall back on depends on the file system.
    const auto listed = list_local_directory({dir.path()});
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(names_of(listed->entries()), rule_order(dir.path()));
  }
}

// Each entry of the answer exactly as the record's own JSON form writes it.
std::string records_json(const std::vector<LocalFileEntry>& entries) {
  // Records are joined by commas with no spaces, so an empty vector gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0)
      out += ',';
    append_json_object(out, entries[i]);
  }
  return out + "]";
}

// Names with quotes, backslashes, control bytes and non-ASCII bytes check that the listing's
// answer has nothing beyond each record's own JSON form.
TEST(LocalListing, AnswerIsEachRecordsOwnJson) {
  const std::vector<Named> entries = {{"plain.txt"},    {"quo\"te"},
                                      {"back\\slash"},  {"tab\tname"},
                                      {"new\nline"},    {"\x01control"},
                                      {"del\x7f"},      {"Äpfel"},
                                      {"bad\xff.txt"},  {"emoji \xF0\x9F\x98\x80"},
                                      {"folder", true}, {"sub \"dir\"", true},
                                      {"1999"},         {"<script>"},
                                      {"\x1f"}};
  struct Case {
    const char* what;
    std::string folder; // under the temporary folder
    std::string suffix; // how the folder's text ends
  } cases[] = {
      {"a plain folder", "plain", ""},
      {"a folder text that ends in a slash", "slash", "/"},
      {"a folder text with a dot component", "dotted", "/./"},
      {"a folder whose name needs escaping", "q\"u\\o\tte \x02", ""},
      {"a folder outside ASCII", "Ordner Ä", "/"},
      {"a folder whose name is not UTF-8", "bad\xfe", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make(dir / c.folder, entries);
    // The suffix is added after the join, so the folder text may end in a slash or a dot component
    // while the entries stay the same.
    const auto listed = list_local_directory({(dir / c.folder).string() + c.suffix});
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), entries.size());
    // Starting from "prefix" checks that append_json appends rather than overwrites.
    std::string answer = "prefix";
    listed->append_json(answer);
    EXPECT_EQ(answer, "prefix" + records_json(listed->entries()));
  }

  // Records given whole keep their own paths, whatever the names.
  const std::vector<LocalFileEntry> given = {{"a\"b", "/x/elsewhere\n", true, 0, 1},
                                             {"c", "c", false, 18446744073709551615u, 0}};
  // A listing built from given records writes them unchanged, including a path unrelated to the
  // name and the largest 64-bit size.
  std::string answer;
  LocalListing(given).append_json(answer);
  EXPECT_EQ(answer, records_json(given));
  EXPECT_EQ(LocalListing(given).entries(), given);
  std::string none;
  // A default listing writes an empty JSON array.
  LocalListing().append_json(none);
  EXPECT_EQ(none, "[]");
}

} // namespace
} // namespace qlm
