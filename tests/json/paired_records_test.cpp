/*
 * Checks the two readers of the paired-device list against fixed expected outcomes.
 * read_paired_devices_text parses stored text itself, so its refusals end in "at line L column C".
 * read_paired_devices_value takes a value nlohmann has already parsed, so its refusals carry no
 * place and repeated keys have already collapsed to one. Records come either as objects with named
 * fields or as seven-element arrays in field order. The helpers build inputs and fold each result
 * into one string, and a seeded mutation loop checks that damaged text is refused with a place.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/paired_records.hpp"
#include "support/json_write.hpp"

namespace {

using qlm::PairedDeviceConfig;

// One record in the file's own form, with one field's value text replaced (or the field left
// out when `value` is null).
std::string record(const std::string& field = "", const char* value = "") {
  // The default texts follow kPixel's initializer order, so record() with no arguments reads back
  // as kPixel.
  const std::pair<const char*, const char*> fields[] = {{"ip", R"("192.168.1.20")"},
                                                        {"id", R"("dev-1")"},
                                                        {"name", R"("Pixel")"},
                                                        {"port", "8444"},
                                                        {"is_tv", "false"},
                                                        {"auth_token", R"("tok")"},
                                                        {"cert_fingerprint", R"("ab")"}};
  std::string out = "{";
  for (const auto& [key, text] : fields) {
    // Only a key equal to `field` takes the replacement; the default empty `field` matches no key,
    // so every default text is used.
    const char* v = key == field ? value : text;
    // A null replacement drops the pair, which is how the missing-field cases are built.
    if (!v)
      continue;
    // Testing for more than the opening brace puts a comma before every pair but the first, even
    // when the first pair was dropped.
    if (out.size() > 1)
      out += ',';
    out += '"' + std::string(key) + "\":" + v;
  }
  return out + "}";
}

// Where a fault right after the `field` value lands: the length of the list text up to there.
std::size_t column_after(const std::string& field, const char* value) {
  std::string text = "[" + record(field, value);
  // The zero-based index just past the value equals the one-based column of the value's last
  // character. For port=65536, `"port":` opens at index 50, so 50 + 4 + 3 + 5 = 62, the column of
  // the final 6.
  return text.find("\"" + field + "\":") + field.size() + 3 + std::string(value).size();
}

std::string load(const std::string& text) {
  auto r = qlm::read_paired_devices_text(text);
  // Success becomes "ok N" and failure the bare message, so each case compares a single string.
  return r ? "ok " + std::to_string(r->size()) : r.error();
}

const PairedDeviceConfig kPixel{"192.168.1.20", "dev-1", "Pixel", 8444, false, "tok", "ab"};

TEST(PairedDevicesText, ReadsTheFileForms) {
  // Covers leading blanks, a tab and CRLF between records, and one record in each form. A third
  // record has unknown keys holding nested arrays and objects, which must be skipped; ports 0 and
  // 65535 and empty strings are accepted.
  auto list = qlm::read_paired_devices_text(
      " \n\t[" + record() + ",\r\n" + R"(["10.0.0.2","tv","Living room",65535,true,"t2",""],)" +
      R"({"extra":{"a":[1,{"b":null}]},"ip":"10.0.0.3","id":"x","name":"n","port":0,)" +
      R"("is_tv":true,"more":[[],{}],"auth_token":"","cert_fingerprint":"pinned"}] )");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], kPixel);
  EXPECT_EQ((*list)[1],
            (PairedDeviceConfig{"10.0.0.2", "tv", "Living room", 65535, true, "t2", ""}));
  EXPECT_EQ((*list)[2], (PairedDeviceConfig{"10.0.0.3", "x", "n", 0, true, "", "pinned"}));
  EXPECT_EQ(load("[]"), "ok 0");
}

TEST(PairedDevicesText, FieldFaultsWithTheirPlaces) {
  struct Case {
    std::string field;
    const char* value;
    std::string message;
  };
  const Case cases[] = {
      {"port", "65536", "invalid value: integer `65536`, expected u16"},
      {"port", "-1", "invalid value: integer `-1`, expected u16"},
      {"port", "8085.5", "invalid type: floating point `8085.5`, expected u16"},
      {"port", R"("8085")", R"(invalid type: string "8085", expected u16)"},
      {"port", "null", "invalid type: null, expected u16"},
      {"is_tv", R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {"is_tv", "1", "invalid type: integer `1`, expected a boolean"},
      {"auth_token", "null", "invalid type: null, expected a string"},
      {"name", "false", "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    // Every field fault is placed at the last character of the bad value, computed from the same
    // record text.
    auto expected =
        c.message + " at line 1 column " + std::to_string(column_after(c.field, c.value));
    EXPECT_EQ(load("[" + record(c.field, c.value) + "]"), expected) << c.field << '=' << c.value;
  }
  // Both ends of the u16 range are accepted, so 65536 and -1 above fail only for being one step
  // outside.
  EXPECT_EQ(load("[" + record("port", "0") + "]"), "ok 1");
  EXPECT_EQ(load("[" + record("port", "65535") + "]"), "ok 1");
}

TEST(PairedDevicesText, RecordFaultsWithTheirPlaces) {
  // A place is the last character read when the fault shows. Three blanks before EOF give column
  // 3, a missing field points at its record's closing brace (record().size() + 1 after the
  // bracket), and a repeated key at the character before its colon, so two blanks move 15 to 17.
  // size() + 3 lands on the second record's brace or on the bracket after the comma.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"("x")", R"(invalid type: string "x", expected a sequence at line 1 column 3)"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {"[null]", "invalid type: null, expected struct PairedDeviceConfig at line 1 column 5"},
      {"[5]", "invalid type: integer `5`, expected struct PairedDeviceConfig at line 1 column 2"},
      {"[{}]", "missing field `ip` at line 1 column 3"},
      {"[\n  {}\n]", "missing field `ip` at line 2 column 4"},
      {"[" + record("cert_fingerprint", nullptr) + "]",
       "missing field `cert_fingerprint` at line 1 column " +
           std::to_string(record("cert_fingerprint", nullptr).size() + 1)},
      {R"([{"name":"n","port":1}])", "missing field `ip` at line 1 column 22"},
      {R"([{"ip":"a","ip":"b"}])", "duplicate field `ip` at line 1 column 15"},
      {R"([{"ip":"a","ip"  :"b"}])", "duplicate field `ip` at line 1 column 17"},
      {R"([["a","b"]])",
       "invalid length 2, expected struct PairedDeviceConfig with 7 elements at line 1 column 10"},
      {"[[]]",
       "invalid length 0, expected struct PairedDeviceConfig with 7 elements at line 1 column 3"},
      {R"([["a","b","c",1,true,"t","f","x"]])", "trailing characters at line 1 column 30"},
      {R"([["a","b","c",1,true,"t","f",]])", "trailing comma at line 1 column 30"},
      {R"([["a","b","c",1,true,"t","f" "x"]])", "trailing characters at line 1 column 30"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[" + record() + " " + record() + "]",
       "expected `,` or `]` at line 1 column " + std::to_string(record().size() + 3)},
      {"[" + record() + ",]",
       "trailing comma at line 1 column " + std::to_string(record().size() + 3)},
      {R"([{"ip":"a",}])", "trailing comma at line 1 column 12"},
      {R"([["a","b","c",1,true,"t","f"])", "EOF while parsing a list at line 1 column 29"},
      {R"([{"ip":"a")", "EOF while parsing an object at line 1 column 10"},
      {R"([{"ip" "a"}])", "expected `:` at line 1 column 8"},
      {R"([{5:1}])", "key must be a string at line 1 column 3"},
      {R"([{"ip":"\x"}])", "invalid escape at line 1 column 10"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[]]", "trailing characters at line 1 column 3"},
      {"\xef\xbb\xbf[]", "expected value at line 1 column 1"},
  };
  for (const auto& [text, fault] : cases)
    EXPECT_EQ(load(text), fault) << text;
}

TEST(PairedDevicesText, TheWrittenFormReadsBackEqual) {
  // The second record puts quotes, backslashes, a tab, a newline, control bytes and multi-byte
  // text into several fields; the writer must escape them and the reader undo that.
  std::vector<PairedDeviceConfig> list = {
      kPixel,
      {"10.0.0.9", "id\"q\\", "Name \"quoted\" \\ back\tslash\n\x01 \xc3\xa9\xe6\x97\xa5", 1, true,
       "\x1f/token", ""},
  };
  qlm::Json out = qlm::Json::array();
  for (const auto& d : list)
    out.push_back(qlm::to_json(d));
  // The whole array is written as one compact text and read back through the same reader as a
  // stored file.
  auto back = qlm::read_paired_devices_text(qlm::to_compact_json(out));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, list);
}

// The `devices` argument arrives already parsed: keys sorted, each key once, no positions.
std::string save(const char* json) {
  auto r = qlm::read_paired_devices_value(nlohmann::json::parse(json));
  return r ? "ok " + std::to_string(r->size()) : r.error();
}

TEST(PairedDevicesValue, FaultsWithoutPlaces) {
  // Fields that are present are checked before an absent one is named, so the port faults win over
  // the missing ip. In the key-order cases, auth_token sorts before ip, so its 2 is reported. In
  // the arrays, the first seven elements are checked before an eighth is refused. Unknown keys are
  // ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "ok 0"},
      {"{}", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"[5]", "invalid type: integer `5`, expected struct PairedDeviceConfig"},
      {R"(["x"])", R"(invalid type: string "x", expected struct PairedDeviceConfig)"},
      {"[{}]", "missing field `ip`"},
      {R"([{"name":"n","ip":"a","id":"i","port":1,"is_tv":true,"auth_token":"t"}])",
       "missing field `cert_fingerprint`"},
      {R"([{"ip":"a","port":65536}])", "invalid value: integer `65536`, expected u16"},
      {R"([{"port":-1}])", "invalid value: integer `-1`, expected u16"},
      {R"([{"port":8085.5}])", "invalid type: floating point `8085.5`, expected u16"},
      {R"([{"port":"8085"}])", R"(invalid type: string "8085", expected u16)"},
      {R"([{"is_tv":"true"}])", R"(invalid type: string "true", expected a boolean)"},
      // Examined in key order, not as written.
      {R"([{"ip":1,"auth_token":2}])", "invalid type: integer `2`, expected a string"},
      {R"([{"port":"x","ip":5}])", "invalid type: integer `5`, expected a string"},
      {R"([["a","b"]])", "invalid length 2, expected struct PairedDeviceConfig with 7 elements"},
      {R"([["a","b","c",1,true,"t","f","x"]])",
       "invalid length 8, expected fewer elements in array"},
      {R"([["a","b",3,1,true,"t","f","x"]])", "invalid type: integer `3`, expected a string"},
      {R"([["a","b","c",1,true,"t","f"]])", "ok 1"},
      {R"([{"ip":"a","id":"i","name":"n","port":0,"is_tv":false,"auth_token":"t",
            "cert_fingerprint":"","extra":{"deep":[1,2]}}])",
       "ok 1"},
  };
  for (const auto& [json, result] : cases)
    EXPECT_EQ(save(json), result) << json;
}

TEST(PairedDevicesValue, ADuplicatedKeyKeepsTheLastValue) {
  // The parse keeps the later of two equal keys, so the reader only ever sees "b".
  auto r = qlm::read_paired_devices_value(nlohmann::json::parse(
      R"([{"ip":"a","ip":"b","id":"i","name":"n","port":1,"is_tv":true,"auth_token":"t","cert_fingerprint":"c"}])"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)[0].ip, "b");
  // The same text as a file is refused.
  EXPECT_EQ(load(R"([{"ip":"a","ip":"b"}])"), "duplicate field `ip` at line 1 column 15");
}

TEST(PairedDevicesValue, KeepsOrderAndValues) {
  auto r = qlm::read_paired_devices_value(nlohmann::json::parse(
      R"([{"ip":"192.168.1.20","id":"dev-1","name":"Pixel","port":8444,"is_tv":false,"auth_token":"tok","cert_fingerprint":"ab"},
          ["10.0.0.2","tv","TV",65535,true,"t2",""]])"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], kPixel);
  EXPECT_EQ((*r)[1], (PairedDeviceConfig{"10.0.0.2", "tv", "TV", 65535, true, "t2", ""}));
}

} // namespace

namespace {

// Damaged files (bytes changed, cut, doubled) never crash the reader, and every refusal carries
// its place. Deterministic, so a failure can be replayed.
TEST(PairedDevicesText, DamagedFilesAreRefusedWithAPlace) {
  const std::string good = "[" + record() + R"(,["10.0.0.2","tv","T\u00e9\n",1,true,"t",""]])";
  // The characters are mostly JSON punctuation, escape letters, digits, literal letters and
  // blanks, so edits often leave near-valid text; sizeof minus one leaves out the terminating NUL.
  const char alphabet[] = "[]{}\",:\\u0123456789.eE-+ntfalsr \n\x01\xc3\xa9";
  std::uint64_t seed = 0x2545F4914F6CDD1DULL;
  // An xorshift step with a fixed seed, so every run makes the same damaged texts.
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  int refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = good;
    int edits = 1 + static_cast<int>(next() % 4);
    // Once a cut leaves the text empty, editing stops, because `next() % text.size()` would divide
    // by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = next() % text.size();
      // The four edits replace a byte, erase one to three bytes (erase stops at the end), insert a
      // byte, or cut the text short at `at`.
      switch (next() % 4) {
      case 0:
        text[at] = alphabet[next() % (sizeof alphabet - 1)];
        break;
      case 1:
        text.erase(at, 1 + next() % 3);
        break;
      case 2:
        text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]);
        break;
      default:
        text.resize(at);
        break;
      }
    }
    auto r = qlm::read_paired_devices_text(text);
    if (r)
      continue;
    ++refused;
    const std::string& m = r.error();
    auto at = m.rfind(" at line ");
    ASSERT_NE(at, std::string::npos) << text << " -> " << m;
    unsigned line = 0, column = 0;
    ASSERT_EQ(std::sscanf(m.c_str() + at, " at line %u column %u", &line, &column), 2) << m;
    EXPECT_GE(line, 1u);
    // A column may equal the text size, since EOF faults point at the last character read.
    EXPECT_LE(column, text.size());
  }
  // At least half of the rounds must be refusals, so the place checks run many times.
  EXPECT_GT(refused, 10000);
  // Deep nesting inside a skipped value is read without recursion.
  std::string deep = R"([{"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}]";
  // The bracket run is the value of unknown key "x"; the fault lands on the closing brace, one
  // before the final bracket.
  EXPECT_EQ(load(deep), "missing field `ip` at line 1 column " + std::to_string(deep.size() - 1));
}

} // namespace
