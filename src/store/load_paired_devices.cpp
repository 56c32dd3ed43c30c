// Loading the paired-device store: paired_devices.json in the application's data folder.
#include "store/load_paired_devices.hpp"

#include <optional>

#include <openssl/crypto.h>

#include "platform/file_system.hpp"
#include "store/paired_records.hpp"
#include "store/paired_store.hpp"
#include "support/text.hpp"

namespace qlm {

Result<std::vector<PairedDeviceConfig>> load_paired_devices(const AppHandle& app) {
  QLM_TRY_ASSIGN(auto dir, app_dir_of(app));
  return load_paired_devices_from(dir, user_token_keys(dir));
}

Result<std::vector<PairedDeviceConfig>> load_paired_devices_from(const std::string& app_dir,
                                                                 const TokenKeyStore& keys) {
  QLM_TRY_ASSIGN(const auto content, platform::read_whole_file(store_path(app_dir)));
  if (!content.has_value())
    return std::vector<PairedDeviceConfig>{};
  const std::string& text = *content;
  if (!is_valid_utf8(text))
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

} // namespace qlm
