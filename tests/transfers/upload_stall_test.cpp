// An upload whose body stops moving (the device has stopped reading) fails instead of hanging,
// and sends no final 100.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.hpp"
#include "device/upload_file.hpp"
#include "events.hpp"
#include "tests/http/tls_test_server.hpp"

namespace qlm {
namespace {

using testing::EventLog;
using testing::TempDir;

TEST(UploadStall, ABodyThatStopsMovingFailsTheUpload) {
  auto id = test::make_identity();
  test::TlsTestServer server(id, [](const test::SeenRequest&) { return test::Reply{}; });
  server.stop_reading_bodies = true;
  TempDir tmp;
  const auto local = tmp / "big.bin";
  { std::ofstream(local, std::ios::binary); }
  std::filesystem::resize_file(local, std::uintmax_t{256} << 20); // sparse: cheap to make and read

  // The product waits 60 s for a stalled body; one second shows the same rule.
  ClientFactory quick_stall = [](const std::string& fp) {
    ClientLimits limits = default_limits(ClientForm::blocking, fp);
    limits.upload_stall_ms = 1000;
    return make_http_client(fp, ClientForm::blocking, limits);
  };
  EventLog events;
  auto answer = upload_file_with(
      events.app(),
      UploadFileArgs{local.string(), server.url("/api/upload"), "t", "", id.fingerprint},
      quick_stall);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "error sending request for url (" + server.url("/api/upload") + ")");
  EXPECT_EQ(events.count_of(100), 0u);
}

} // namespace
} // namespace qlm
