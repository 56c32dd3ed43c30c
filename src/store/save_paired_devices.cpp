// Saving the paired-device store: paired_devices.json in the application's data folder.
#include "store/save_paired_devices.hpp"

#include <optional>

#include <openssl/crypto.h>

#include "platform/file_system.hpp"
#include "store/paired_store.hpp"
#include "support/json_write.hpp"

namespace qlm {

Result<void> save_paired_devices(const AppHandle& app, const SavePairedDevicesArgs& args) {
  QLM_TRY_ASSIGN(auto dir, app_dir_of(app));
  return save_paired_devices_to(dir, args.devices, user_token_keys(dir));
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

} // namespace qlm
