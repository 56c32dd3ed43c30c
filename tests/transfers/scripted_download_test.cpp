// A folder download against a device scripted answer by answer: the order in which a walk meets
// the faults of its listings, answers cut short by a NUL byte, and the entries it skips.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/temp_dir.hpp"
#include "device/download_folder.hpp"
#include "tests/http/tls_test_server.hpp"
#include "tests/property/scripted_device.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using property::query_value;
using test::Reply;
using test::SeenRequest;
using testing::TempDir;

Reply answer(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

// Listings by folder (a folder not in the table answers 404), one ticket answer for every file,
// and a short body for every download. Each request is logged as "browse <folder>",
// "ticket <path>" or "download <path>", in the order the device saw them.
class Device {
public:
  Device(std::map<std::string, std::string> listings, std::string ticket = R"({"ticket":"tk"})")
      : listings_(std::move(listings)), ticket_(std::move(ticket)),
        server_(test::make_identity(), [this](const SeenRequest& r) { return reply(r); }) {}

  std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  Reply reply(const SeenRequest& r) {
    const std::string_view target = r.target;
    const std::string endpoint(target.substr(0, target.find('?')));
    std::lock_guard lock(mutex_);
    if (endpoint == "/api/browse") {
      const std::string folder = query_value(target, "path");
      requests_.push_back("browse " + folder);
      const auto it = listings_.find(folder);
      return it == listings_.end() ? answer(404, "{}") : answer(200, it->second);
    }
    if (endpoint == "/api/download-ticket") {
      requests_.push_back("ticket " + json::parse(r.body).at("path").get<std::string>());
      return answer(200, ticket_);
    }
    if (endpoint == "/api/download") {
      requests_.push_back("download " + query_value(target, "path"));
      return answer(200, "bytes");
    }
    return answer(404, "{}");
  }

  std::map<std::string, std::string> listings_;
  std::string ticket_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  test::TlsTestServer server_; // last: it calls reply() from its threads until destroyed
};

AppHandle quiet_app() {
  AppHandle app;
  app.emit = [](const std::string&, const std::string&) {};
  app.app_data_dir = [] { return Result<std::string>(err("unknown path")); };
  return app;
}

Result<void> download(const Device& device, const std::string& remote, const fs::path& parent) {
  DownloadFolderArgs args{remote, parent.string(), "t", device.address(), std::nullopt};
  return download_folder_with(quiet_app(), args, build_http_client);
}

std::string listing(const json& items) {
  return json{{"items", items}}.dump();
}
json folder(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return {{"name", name}, {"path", path}, {"isDirectory", true}};
}
json file(const std::string& path, int size = 5) {
  return {{"name", path.substr(path.rfind('/') + 1)}, {"path", path}, {"size", size}};
}
const json kNoName = {{"path", "/e11/nameless"}};
const json kNoPath = {{"name", "pathless"}};

// Each listing's items are checked and its folders walked in the device's order: the first
// fault met that way ends the walk, and the listings after it are never asked for.
TEST(ScriptedFolderDownload, TheFirstFaultInWalkOrderEndsTheWalk) {
  const std::string kRefusedA = "Failed to browse remote folder /e11/A: status 404 Not Found";
  const std::string kRefusedB = "Failed to browse remote folder /e11/B: status 404 Not Found";
  const std::string kCycle =
      "Remote folder /e11/C lists /e11, which is the folder itself or one of its parent folders";
  const std::map<std::string, std::string> below = {
      {"/e11/C", listing(json::array({folder("/e11")}))},
      {"/e11/D", listing(json::array({kNoPath}))},
      {"/e11/E", listing(json::array({file("/e11/E/e.txt")}))},
  };
  struct Case {
    const char* what;
    json items; // of /e11
    std::string error;
    std::vector<std::string> browsed; // after /e11
  } cases[] = {
      {"a refused folder, then a nameless item",
       json::array({folder("/e11/A"), kNoName}),
       kRefusedA,
       {"/e11/A"}},
      {"a nameless item, then a refused folder",
       json::array({kNoName, folder("/e11/A")}),
       "Missing name",
       {}},
      {"a pathless item, then a refused folder",
       json::array({kNoPath, folder("/e11/A")}),
       "Missing path",
       {}},
      {"a folder with a pathless item, then a nameless item",
       json::array({folder("/e11/D"), kNoName}),
       "Missing path",
       {"/e11/D"}},
      {"a sound folder, then a nameless item",
       json::array({folder("/e11/E"), kNoName}),
       "Missing name",
       {"/e11/E"}},
      {"a folder listing its parent, then a refused folder",
       json::array({folder("/e11/C"), folder("/e11/B")}),
       kCycle,
       {"/e11/C"}},
      {"a refused folder, then a folder listing its parent",
       json::array({folder("/e11/B"), folder("/e11/C")}),
       kRefusedB,
       {"/e11/B"}},
      {"two refused folders",
       json::array({folder("/e11/B"), folder("/e11/A")}),
       kRefusedB,
       {"/e11/B"}},
      {"a folder listed as itself, then a refused folder",
       json::array({folder("/e11"), folder("/e11/A")}),
       "Remote folder /e11 lists /e11, which is the folder itself or one of its parent folders",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto listings = below;
    listings["/e11"] = listing(c.items);
    Device device(listings);
    TempDir tmp;
    const auto done = download(device, "/e11", tmp / "parent");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.error);
    std::vector<std::string> want = {"browse /e11"};
    for (const auto& f : c.browsed)
      want.push_back("browse " + f);
    EXPECT_EQ(device.requests(), want);
    EXPECT_FALSE(fs::exists(tmp / "parent")); // the whole tree is listed before anything local
  }
}

// The whole text is judged before any item: its syntax, then its shape, whatever comes first.
TEST(ScriptedFolderDownload, AListingIsReadWholeBeforeItsFoldersAreWalked) {
  const std::string refused_first = listing(json::array({folder("/e11/A")}));
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  } cases[] = {
      {"a syntax error after a folder", refused_first.substr(0, refused_first.size() - 1),
       "parse error at line 1, column 59: syntax error while parsing object - unexpected end of "
       "input; expected '}'"},
      {"a later items that is no list",
       refused_first.substr(0, refused_first.size() - 1) + R"(,"items":5})",
       "Invalid response format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device device({{"/e11", c.body}});
    TempDir tmp;
    const auto done = download(device, "/e11", tmp / "parent");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(device.requests(), std::vector<std::string>{"browse /e11"});
  }
}

// A NUL byte does not end a device's JSON text: what follows it is read, and is a fault of the
// text, told in the JSON reader's own words.
TEST(ScriptedFolderDownload, ANulByteDoesNotEndAnAnswer) {
  const std::string nul(1, '\0');
  const std::string one_file = R"({"items":[{"name":"a","path":"/e13/a"}]})";
  {
    Device device({{"/e13", one_file + nul + "trailing garbage"}});
    TempDir tmp;
    const auto done = download(device, "/e13", tmp / "parent");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "parse error at line 1, column 41: syntax error while parsing value - "
                            "invalid literal; last read: '\"/e13/a\"}]}<U+0000>'; expected end of "
                            "input");
    EXPECT_EQ(device.requests(), std::vector<std::string>{"browse /e13"});
    EXPECT_FALSE(fs::exists(tmp / "parent"));
  }
  {
    Device device({{"/e13", one_file}}, R"({"ticket":"tk"})" + nul + "<html>junk");
    TempDir tmp;
    const auto done = download(device, "/e13", tmp / "parent");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "parse error at line 1, column 16: syntax error while parsing value - "
                            "invalid literal; last read: '\"tk\"}<U+0000>'; expected end of input");
    EXPECT_EQ(device.requests(), (std::vector<std::string>{"browse /e13", "ticket /e13/a"}));
    EXPECT_FALSE(fs::exists(tmp / "parent/e13/a"));
  }
}

// Names with a control character, C1 ones (U+0080-U+009F) as much as C0 and DEL, are skipped
// and counted; the count's text quotes each entry it names, so an empty name still shows.
TEST(ScriptedFolderDownload, ControlCharactersAreSkippedAndEveryNamedEntryQuoted) {
  const std::string nel = "\xC2\x85", csi = "\xC2\x9B";
  const json nothing = {{"name", ""}, {"path", ""}, {"size", 1}};
  const json items = json::array({
      {{"name", "say"}, {"path", "/e12/F/say \"hi\"/"}}, // a file named as a folder
      file("/e12/F/a" + nel + "b"),
      file("/e12/F/esc" + csi),
      file("/e12/F/bell\a"),
      nothing,
      nothing,
      nothing,
      file("/e12/F/ok\xC2\xA0"
           "nbsp"), // U+00A0 is no control character
      file("/e12/F/fine.txt"),
  });
  Device device({{"/e12/F", listing(items)}});
  TempDir tmp;
  const auto done = download(device, "/e12/F", tmp.path());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Download incomplete: 7 of 9 files were skipped: \"say \\x22hi\\x22/\", "
                          "\"a\\x85b\", \"esc\\x9b\", \"bell\\x07\", \"\" and 2 more");
  EXPECT_EQ(device.requests(),
            (std::vector<std::string>{"browse /e12/F", "ticket /e12/F/ok\xC2\xA0nbsp",
                                      "download /e12/F/ok\xC2\xA0nbsp", "ticket /e12/F/fine.txt",
                                      "download /e12/F/fine.txt"}));
  EXPECT_TRUE(fs::exists(tmp / "F/fine.txt"));
}

} // namespace
} // namespace qlm
