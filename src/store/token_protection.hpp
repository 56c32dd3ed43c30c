#pragma once
// Device tokens never stand in clear in paired_devices.json: each is sealed with AES-256-GCM
// under a per-user key. The key lives in the desktop's Secret Service, or, where none answers,
// in a key file that only the user can read, in the application folder. No key is built into
// the program.
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace qlm {

using TokenKey = std::array<unsigned char, 32>;

// Marks a stored value as sealed; anything else in the file is a token in clear from an older
// version and is taken as it stands.
inline constexpr std::string_view kProtectedTokenPrefix = "qlm-protected:v1:";

bool is_protected_token(std::string_view stored);

// prefix + base64(nonce(12) | ciphertext | tag(16)); a fresh random nonce every time.
Result<std::string> protect_token(std::string_view token, const TokenKey& key);

// The token, or nullopt when no key opens the value or it was damaged or altered.
std::optional<std::string> unprotect_token(std::string_view stored,
                                           const std::vector<TokenKey>& keys);

// Where the per-user key is kept.
struct TokenKeyStore {
  // Every key that may have sealed a stored value (both backends can have held one over time);
  // empty when there is none.
  std::function<std::vector<TokenKey>()> keys_for_reading;
  // The key to seal with, created and kept on first use.
  std::function<Result<TokenKey>()> key_for_writing;
};

// The file holding the key when no Secret Service answers. It is used only while it and the
// application folder are the user's alone: a wider mode (0644, 0755) is set back to 0600 and
// 0700 whenever the key is read or written, and a key where that fails is not used.
inline constexpr const char* kTokenKeyFileName = "device_token.key";

// Narrows an existing application folder to its owner (0700) when it is wider. Fails, saying
// why, where that cannot be done ("the application folder ... cannot be made private (0700):
// it belongs to another user").
Result<void> keep_app_folder_private(const std::string& app_dir);

// Only the key file in `app_dir`.
TokenKeyStore key_file_token_keys(std::string app_dir);

inline constexpr std::chrono::milliseconds kSecretServiceTimeout{2000};

// The Secret Service first, the key file in `app_dir` where the service does not answer within
// `timeout`.
TokenKeyStore user_token_keys(std::string app_dir,
                              std::chrono::milliseconds timeout = kSecretServiceTimeout);

} // namespace qlm
