// Runs under tests/store/with-keyring: a private session bus with an unlocked GNOME keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <libsecret/secret.h>

#include "common/temp_dir.hpp"
#include "config/app_identity.hpp"
#include "platform/secret_service.hpp"
#include "store/load_paired_devices.hpp"
#include "store/save_paired_devices.hpp"
#include "store/token_protection.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Generous: the first call starts the keyring daemon's collection on a loaded machine.
constexpr std::chrono::seconds kPatience{30};

// Builds a paired device in which only the id and token vary, so equality checks on loaded lists
// turn on those two fields; an empty token stands for one that could not be opened.
PairedDeviceConfig device(std::string id, std::string token) {
  return PairedDeviceConfig{"10.0.0.2", std::move(id), "Phone", 8085, false, std::move(token), ""};
}

// Forgets the application's key, as a reset keyring would.
void clear_key_item() {
  // Clearing removes only items whose schema name and attributes match, so the name suffix, both
  // attribute names and the "device-token-key" value have to agree with the item the store writes.
  const std::string name = std::string(config::kIdentifier) + ".DeviceTokenKey";
  SecretSchema* schema = secret_schema_new(name.c_str(), SECRET_SCHEMA_NONE, "application",
                                           SECRET_SCHEMA_ATTRIBUTE_STRING, "purpose",
                                           SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  GError* error = nullptr;
  // A missing item or a failed clear is not a test failure here: the error is only freed, and the
  // test goes on to whatever the keyring now holds.
  secret_password_clear_sync(schema, nullptr, &error, "application", config::kIdentifier, "purpose",
                             "device-token-key", nullptr);
  if (error)
    g_error_free(error);
  secret_schema_unref(schema);
}

class SecretServiceStore : public ::testing::Test {
protected:
  void SetUp() override {
    // Without a session bus no keyring can be reached, and every lookup would fail for that reason
    // alone; stopping here names the wrapper to run through.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with-keyring";
    // Each test starts without a stored key, so a key made by an earlier test cannot make a save
    // or load pass on its own.
    clear_key_item();
  }
  TempDir tmp;
  // Members are built in declaration order, so tmp must come before app_dir, which takes its path
  // from it.
  std::string app_dir = tmp / "app";
  // A token key sealed to this file appears only when the keyring cannot be used; the tests check
  // whether it exists.
  std::string key_file = app_dir + "/" + kTokenKeyFileName;
};

TEST_F(SecretServiceStore, LookupAndStore) {
  // The probe uses its own identifier, apart from the application's key item, so it checks the raw
  // store and lookup without touching the token key.
  auto missing = platform::secret_service_lookup("com.example.probe", "p", kPatience);
  EXPECT_EQ(missing.status, platform::SecretStatus::missing);
  ASSERT_TRUE(
      platform::secret_service_store("com.example.probe", "p", "probe", "s3cret", kPatience));
  auto found = platform::secret_service_lookup("com.example.probe", "p", kPatience);
  EXPECT_EQ(found.status, platform::SecretStatus::found);
  EXPECT_EQ(found.secret, "s3cret");
}

TEST_F(SecretServiceStore, KeyLivesInTheKeyringNotInAFile) {
  const auto keys = user_token_keys(app_dir, kPatience);
  const std::vector<PairedDeviceConfig> list = {device("a", "token-a"), device("b", "token-b")};
  ASSERT_TRUE(save_paired_devices_to(app_dir, list, keys).ok());
  // With the keyring reachable, the key is kept there and no key file is written.
  EXPECT_FALSE(fs::exists(key_file));
  // No stored text contains "token-", so neither plain token reached the list file.
  EXPECT_EQ(read_file(app_dir + "/paired_devices.json").find("token-"), std::string::npos);
  auto loaded = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, list);
  // The same key serves the next save.
  ASSERT_TRUE(save_paired_devices_to(app_dir, list, keys).ok());
  auto again = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, list);
}

TEST_F(SecretServiceStore, ResetKeyringLeavesDevicesListedWithoutTokens) {
  const auto keys = user_token_keys(app_dir, kPatience);
  ASSERT_TRUE(
      save_paired_devices_to(app_dir, {device("a", "token-a"), device("b", "")}, keys).ok());
  // The list was sealed with the key now removed, so the load still succeeds but gives back each
  // device with an empty token; device b had none to begin with.
  clear_key_item();
  auto loaded = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, (std::vector<PairedDeviceConfig>{device("a", ""), device("b", "")}));
}

TEST_F(SecretServiceStore, TokensSealedWhileTheServiceWasAwayStillOpen) {
  const auto keys = user_token_keys(app_dir, kPatience);
  // Both values are saved so they can be restored once the save has run without any way to reach
  // the keyring.
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  // With no bus address and no runtime folder the service cannot be reached, so this save has to
  // seal with a key kept in key_file.
  ASSERT_TRUE(save_paired_devices_to(app_dir, {device("a", "token-a")}, keys).ok());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  // An unset runtime folder is saved as an empty string and left unset afterwards.
  if (!runtime.empty())
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_TRUE(fs::exists(key_file));

  // The keyring is back, yet the token sealed under the file key still opens.
  auto loaded = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ((*loaded)[0].auth_token, "token-a");
  // The next save seals with the keyring's key, which no longer needs the file.
  ASSERT_TRUE(save_paired_devices_to(app_dir, *loaded, keys).ok());
  // Once the file is gone, the token opens only if the resave sealed it with the keyring's key.
  fs::remove(key_file);
  auto resealed = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(resealed.ok());
  EXPECT_EQ((*resealed)[0].auth_token, "token-a");
}

} // namespace
} // namespace qlm
