// The folder transfers build their device URLs from the address the page sends. One that names
// no host must be refused before a client exists: otherwise the URL takes its host from the path
// ("https:///api/browse" asks for the host "api"), a name lookup goes out and the token follows.
// The factory here counts the clients asked for and never makes one, so nothing can leave even
// when the refusal is missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.hpp"
#include "device/download_folder.hpp"
#include "device/upload_file.hpp"
#include "device/upload_folder.hpp"
#include "events.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;
using testing::TempDir;
using testing::write_file;

constexpr const char* kNoClient = "no client in this test";

TEST(DeviceAddress, OneWithoutAHostIsRefusedBeforeAnyClientIsMade) {
  TempDir tmp;
  write_file(tmp / "S/a.txt", "a");
  const std::string vol = "/storage/emulated/0";
  const std::string fingerprint(64, 'a');
  struct Case {
    std::string address;
    std::string answer;
    int clients; // asked for by each command
  };
  const Case cases[] = {
      {"", "empty host", 0},         {":8080", "empty host", 0},   {"/x", "empty host", 0},
      {"//x/y", "empty host", 0},    {"\t", "empty host", 0},      {"user@", "empty host", 0},
      {"?x", "empty host", 0},       {"#x", "empty host", 0},      {"@:8444", "empty host", 0},
      {"127.0.0.1:1", kNoClient, 1}, {"[::1]:8444", kNoClient, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("address \"" + c.address + "\"");
    int asked = 0;
    const ClientFactory counting = [&](const std::string&) -> Result<HttpClient> {
      ++asked;
      return err(kNoClient);
    };
    EventLog events;
    auto up = upload_folder_with(
        events.app(), UploadFolderArgs{(tmp / "S").string(), c.address, "token", vol, fingerprint},
        counting);
    EXPECT_EQ(up ? "ok" : up.error(), c.answer) << "upload";
    EXPECT_EQ(asked, c.clients) << "upload";
    asked = 0;
    auto down = download_folder_with(
        events.app(),
        DownloadFolderArgs{vol + "/D", (tmp / "down").string(), "token", c.address, fingerprint},
        counting);
    EXPECT_EQ(down ? "ok" : down.error(), c.answer) << "download";
    EXPECT_EQ(asked, c.clients) << "download";
    EXPECT_FALSE(fs::exists(tmp / "down"));
    EXPECT_TRUE(events.values().empty());
  }
}

} // namespace
} // namespace qlm
