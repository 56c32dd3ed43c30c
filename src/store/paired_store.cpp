// The paired-device store: paired_devices.json in the application's data folder.
#include "store/paired_store.hpp"

#include <optional>

#include <openssl/crypto.h>

#include "platform/file_system.hpp"
#include "store/load_paired_devices.hpp"
#include "store/paired_records.hpp"
#include "store/save_paired_devices.hpp"
#include "support/json_write.hpp"
#include "support/text.hpp"

namespace qlm {

namespace {
std::string store_path(const std::string& app_dir) {
  if (!app_dir.empty() && app_dir.back() == '/')
    return app_dir + kPairedDevicesFileName;
  return app_dir + "/" + kPairedDevicesFileName;
}

Result<std::string> app_dir_of(const AppHandle& app) {
  if (!app.app_data_dir)
    return err("unknown path");
  return app.app_data_dir();
}
} // namespace

Result<std::vector<PairedDeviceConfig>> load_paired_devices_from(const std::string& app_dir,
                                                                 const TokenKeyStore& keys) {
  QLM_TRY_ASSIGN(const auto content, platform::read_whole_file(store_path(app_dir)));
  if (!content.has_value())
    return std::vector<PairedDeviceConfig>{};
  const std::string& text = *content;
  if (!platform::is_valid_utf8(text))
    return err("stream did not contain valid UTF-8");
  QLM_TRY_ASSIGN(auto devices, read_paired_devices_text(text));
  // The keys are fetched only when a sealed token needs them, and only once.
  std::optional<std::vector<TokenKey>> known_keys;
  for (auto& device : devices) {
    if (!is_protected_token(device.auth_token))
      continue; // a token in clear from an older file
    if (!known_keys)
      known_keys = keys.keys_for_reading ? keys.keys_for_reading() : std::vector<TokenKey>{};
    auto token = unprotect_token(device.auth_token, *known_keys);
    device.auth_token = token ? std::move(*token) : std::string();
  }
  if (known_keys)
    for (auto& key : *known_keys)
      OPENSSL_cleanse(key.data(), key.size());
  return devices;
}

Result<void> save_paired_devices_to(const std::string& app_dir,
                                    const std::vector<PairedDeviceConfig>& devices,
                                    const TokenKeyStore& keys) {
  // A folder that cannot be made shows up as the file's own failure below.
  if (platform::create_directories(app_dir, platform::NewEntryAccess::owner_only)) {
    // One made earlier with a wider mode is narrowed first; another user's is not written into.
    QLM_TRY(keep_app_folder_private(app_dir));
    // A save killed between writing its temporary and renaming it left that file here, sealed
    // tokens and all; nothing else ever removes it.
    (void)platform::remove_leftover_temporaries(store_path(app_dir));
  }
  std::optional<TokenKey> key;
  Json list = Json::array();
  for (const auto& device : devices) {
    PairedDeviceConfig stored = device;
    if (!stored.auth_token.empty()) {
      if (!key) {
        if (!keys.key_for_writing)
          return err("no key to protect the device tokens");
        QLM_TRY_ASSIGN(key, keys.key_for_writing());
      }
      QLM_TRY_ASSIGN(stored.auth_token, protect_token(stored.auth_token, *key));
    }
    list.push_back(to_json(stored));
  }
  if (key)
    OPENSSL_cleanse(key->data(), key->size());
  return platform::replace_file_atomically(store_path(app_dir), to_compact_json(list));
}

Result<std::vector<PairedDeviceConfig>> load_paired_devices(const AppHandle& app) {
  QLM_TRY_ASSIGN(auto dir, app_dir_of(app));
  return load_paired_devices_from(dir, user_token_keys(dir));
}

Result<void> save_paired_devices(const AppHandle& app, const SavePairedDevicesArgs& args) {
  QLM_TRY_ASSIGN(auto dir, app_dir_of(app));
  return save_paired_devices_to(dir, args.devices, user_token_keys(dir));
}

} // namespace qlm
