// The four commands as the dispatcher calls them: the real factories, uploads on the blocking
// pool, one round trip each way.
#include <gtest/gtest.h>

#include <filesystem>

#include "device/download_file.hpp"
#include "device/download_folder.hpp"
#include "device/upload_file.hpp"
#include "device/upload_folder.hpp"
#include "events.hpp"
#include "fake_device.hpp"
#include "support/form_encoding.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;
using testing::FakeDevice;
using testing::kToken;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Four commands run in turn against one emulator and one temporary folder; the folder download
// reads back what the folder upload put there.
TEST(TransferCommands, RoundTripThroughTheHandlers) {
  FakeDevice dev;
  TempDir tmp;
  const std::string vol = "/storage/emulated/0";
  write_file(tmp / "up/one.txt", "one");
  write_file(tmp / "up/sub/two.txt", "two");

  EventLog events;
  // The file upload takes a finished URL: the destination folder and the name "single.txt" travel
  // in its query, so the local name one.txt does not matter.
  auto file = upload_file_to_android(
      events.app(), UploadFileArgs{(tmp / "up/one.txt").string(),
                                   dev.base_url() + "/api/upload?path=" +
                                       uri_component_encode(vol) + "&filename=single.txt",
                                   kToken, "ignored entirely", dev.fingerprint()});
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file, "success");
  // The volume path in the URL maps to the emulator's root folder.
  EXPECT_EQ(read_file(dev.root() / "single.txt"), "one");

  // The folder upload builds its URLs from the device address and volume; the folder keeps its own
  // name, so "up" appears under the root.
  auto folder =
      upload_folder_to_android(events.app(), UploadFolderArgs{(tmp / "up").string(), dev.address(),
                                                              kToken, vol, std::nullopt});
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(read_file(dev.root() / "up/sub/two.txt"), "two");

  // The remote folder vol/up is recreated inside the local folder "back", with its subfolders.
  auto down = download_folder_from_android(
      events.app(), DownloadFolderArgs{vol + "/up", (tmp / "back").string(), kToken, dev.address(),
                                       dev.fingerprint()});
  ASSERT_TRUE(down.ok()) << down.error();
  EXPECT_EQ(read_file(tmp / "back/up/sub/two.txt"), "two");

  // A pinned command meeting another certificate sends nothing that succeeds.
  auto wrong_pin = download_file_from_android(
      events.app(), DownloadFileArgs{dev.base_url() + "/api/download?ticket=x&path=y", kToken,
                                     (tmp / "never.txt").string(), std::string(64, 'a')});
  ASSERT_FALSE(wrong_pin.ok());
  EXPECT_EQ(wrong_pin.error().rfind("error sending request for url (", 0), 0u) << wrong_pin.error();
  EXPECT_FALSE(fs::exists(tmp / "never.txt"));
}

} // namespace
} // namespace qlm
