/*
 * Seals device tokens with AES-256-GCM and supplies the keys to seal and open them. A sealed token
 * is the protected-token prefix followed by base64 of nonce, ciphertext and tag, with the prefix
 * also bound in as associated data. Keys come through a TokenKeyStore: key_file_token_keys uses
 * only a key file in the application folder, while user_token_keys prefers a key held by the
 * Secret Service and falls back to that file. Before a key file is used, the folder and the file
 * are narrowed to the owner, and key bytes held in temporaries are wiped with OPENSSL_cleanse.
 */
#include "store/token_protection.hpp"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "config/app_identity.hpp"
#include "platform/file_system.hpp"
#include "platform/secret_service.hpp"

namespace qlm {

namespace {

// The nonce and tag sizes usual for GCM; open_with and protect_token both lay them out on either
// side of the ciphertext.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr const char* kSecretPurpose = "device-token-key";
constexpr const char* kSecretLabel = "Quillmere Companion device token key";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string base64_encode(const unsigned char* data, std::size_t size) {
  // Every three input bytes, or a final partial group, become four characters, so 48 bytes give
  // 64.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  // EVP_EncodeBlock returns the characters written, not counting its terminator.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Only standard-alphabet base64 in whole four-character groups passes; the character check also
  // turns away whitespace and line breaks.
  if (text.empty() || text.size() % 4 != 0)
    return std::nullopt;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=';
    if (!ok)
      return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0)
    return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are trimmed: "QQ==" gives n = 3
  // and padding 2, leaving 1 byte.
  std::size_t padding = 0;
  if (text.back() == '=')
    ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=')
    ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::optional<TokenKey> key_from_bytes(std::string_view bytes) {
  // Anything but exactly a key's size gives no key, so a truncated or padded file or secret is
  // treated as no key at all.
  if (bytes.size() != TokenKey{}.size())
    return std::nullopt;
  TokenKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

Result<TokenKey> new_random_key() {
  TokenKey key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    return err("no random bytes for the device token key");
  return key;
}

std::optional<std::string> open_with(const std::string& sealed, const TokenKey& key) {
  // The shortest sealed value is a nonce plus a tag, which is exactly what an empty token seals
  // to.
  if (sealed.size() < kNonceBytes + kTagBytes)
    return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const auto* cipher = nonce + kNonceBytes;
  // Layout is nonce, ciphertext, tag; GCM ciphertext is as long as its plaintext, so cipher_len is
  // also the token's length.
  const int cipher_len = static_cast<int>(sealed.size() - kNonceBytes - kTagBytes);
  const auto* tag = cipher + cipher_len;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx)
    return std::nullopt;
  std::string plain(static_cast<std::size_t>(cipher_len), '\0');
  int len = 0, final_len = 0;
  // The prefix is fed as associated data just as protect_token does, so the tag only verifies with
  // that same prefix.
  const auto aad = reinterpret_cast<const unsigned char*>(kProtectedTokenPrefix.data());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad,
                        static_cast<int>(kProtectedTokenPrefix.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                        cipher_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          const_cast<unsigned char*>(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                          &final_len) != 1) {
    // EVP_DecryptFinal_ex fails when the tag does not match, which is how a wrong key or altered
    // bytes show; the text decrypted so far is wiped.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// ---- the key file ----

std::string key_file_path(const std::string& app_dir) {
  return app_dir + "/" + kTokenKeyFileName;
}

Result<void> keep_key_file_private(const std::string& path) {
  if (auto narrowed = platform::restrict_to_owner(path); !narrowed)
    return err("the device token key file " + path +
               " cannot be made private (0600): " + narrowed.error());
  return {};
}

std::optional<TokenKey> read_key_file(const std::string& app_dir) {
  const std::string path = key_file_path(app_dir);
  // A failed query or an unreadable path gives no key rather than an error, so loading goes on
  // with whatever other keys exist.
  if (const auto kind = platform::path_kind(path); !kind || *kind == platform::PathKind::unreadable)
    return std::nullopt;
  // A key that others may read (or may have put there) no longer keeps the tokens: it opens
  // none of them, and they load empty as if sealed under a lost key.
  if (!keep_app_folder_private(app_dir) || !keep_key_file_private(path))
    return std::nullopt;
  auto content = platform::read_whole_file(path);
  // A read error or an absent file likewise gives no key.
  if (!content || !content->has_value())
    return std::nullopt;
  auto key = key_from_bytes(**content);
  // The file's bytes are wiped whether or not their size made a key.
  OPENSSL_cleanse((*content)->data(), (*content)->size());
  return key;
}

Result<TokenKey> key_file_key_for_writing(const std::string& app_dir) {
  const std::string path = key_file_path(app_dir);
  // The folder is created owner-only and narrowed before the key file is looked at, so no key is
  // sealed with while others can reach it.
  QLM_TRY(platform::create_directories(app_dir, platform::NewEntryAccess::owner_only));
  // Nothing is sealed with a key that others may read; the error says why it cannot be kept.
  QLM_TRY(keep_app_folder_private(app_dir));
  QLM_TRY_ASSIGN(const auto kind, platform::path_kind(path));
  // Only a path not reported unreadable is narrowed to 0600; the error stops the write.
  if (kind != platform::PathKind::unreadable)
    QLM_TRY(keep_key_file_private(path));
  // A key write killed before its rename leaves the raw key under a temporary name.
  (void)platform::remove_leftover_temporaries(path);
  // Kept inside the result, not moved out of it, so that the wipe below reaches the bytes read.
  auto existing = platform::read_whole_file(path);
  QLM_TRY(existing);
  // A key of the right size already in the file is reused, so tokens sealed earlier still open.
  if (existing->has_value()) {
    auto key = key_from_bytes(**existing);
    OPENSSL_cleanse((*existing)->data(), (*existing)->size());
    if (key)
      return *key;
  }
  // Reached when the file is absent or holds the wrong number of bytes.
  auto fresh = new_random_key();
  if (!fresh)
    return fresh;
  const std::string_view bytes(reinterpret_cast<const char*>(fresh->data()), fresh->size());
  if (existing->has_value()) {
    // A damaged key opens nothing any more; replace it so that new tokens can be sealed.
    QLM_TRY(platform::replace_file_atomically(path, bytes));
    return *fresh;
  }
  // With no file before, exclusive creation keeps two racing instances from each writing a key:
  // the one that loses gets created false.
  QLM_TRY_ASSIGN(const bool created, platform::create_private_file_exclusively(path, bytes));
  if (created)
    return *fresh;
  // Another instance made the file first: use its key.
  if (auto theirs = read_key_file(app_dir))
    return *theirs;
  // Reached when the other instance's file cannot be read back as a key.
  return err("the device token key file cannot be read");
}

// ---- the Secret Service ----

std::optional<TokenKey> key_from_secret(const std::string& secret) {
  // A Secret Service secret holds the key in base64, in the form key_for_writing stores.
  auto bytes = base64_decode(secret);
  if (!bytes)
    return std::nullopt;
  auto key = key_from_bytes(*bytes);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

} // namespace

// Kept outside the anonymous namespace because saving the store narrows the folder the same way.
Result<void> keep_app_folder_private(const std::string& app_dir) {
  if (auto narrowed = platform::restrict_to_owner(app_dir); !narrowed)
    return err("the application folder " + app_dir +
               " cannot be made private (0700): " + narrowed.error());
  return {};
}

bool is_protected_token(std::string_view stored) {
  // substr stops at the string's end, so a string shorter than the prefix compares unequal and
  // counts as clear text.
  return stored.substr(0, kProtectedTokenPrefix.size()) == kProtectedTokenPrefix;
}

Result<std::string> protect_token(std::string_view token, const TokenKey& key) {
  unsigned char nonce[kNonceBytes];
  // A fresh random nonce on each call, so sealing the same token twice gives different text.
  if (RAND_bytes(nonce, sizeof nonce) != 1)
    return err("no random bytes to protect the token");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx)
    return err("the token cannot be protected");
  // For a 20-byte token this is 48 bytes, which the return line turns into the prefix plus 64
  // characters.
  std::string sealed(kNonceBytes + token.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  std::copy(nonce, nonce + kNonceBytes, out);
  int len = 0, final_len = 0;
  const auto aad = reinterpret_cast<const unsigned char*>(kProtectedTokenPrefix.data());
  // GCM does not pad, so EncryptFinal adds nothing and the tag goes straight after the
  // token.size() ciphertext bytes.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad,
                        static_cast<int>(kProtectedTokenPrefix.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + kNonceBytes, &len,
                        reinterpret_cast<const unsigned char*>(token.data()),
                        static_cast<int>(token.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kNonceBytes + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out + kNonceBytes + token.size()) != 1) {
    return err("the token cannot be protected");
  }
  return std::string(kProtectedTokenPrefix) + base64_encode(out, sealed.size());
}

std::optional<std::string> unprotect_token(std::string_view stored,
                                           const std::vector<TokenKey>& keys) {
  // A token without the prefix, or with broken base64, opens under no key.
  if (!is_protected_token(stored))
    return std::nullopt;
  auto sealed = base64_decode(stored.substr(kProtectedTokenPrefix.size()));
  if (!sealed)
    return std::nullopt;
  // Keys are tried in list order and the first whose tag verifies wins; an empty list opens
  // nothing.
  for (const auto& key : keys)
    if (auto token = open_with(*sealed, key))
      return token;
  return std::nullopt;
}

TokenKeyStore key_file_token_keys(std::string app_dir) {
  TokenKeyStore store;
  // The file is read on each call; a missing or unusable file gives an empty list, so every sealed
  // token then loads empty.
  store.keys_for_reading = [app_dir] {
    std::vector<TokenKey> keys;
    if (auto key = read_key_file(app_dir))
      keys.push_back(*key);
    return keys;
  };
  store.key_for_writing = [app_dir] { return key_file_key_for_writing(app_dir); };
  return store;
}

TokenKeyStore user_token_keys(std::string app_dir, std::chrono::milliseconds timeout) {
  TokenKeyStore store;
  const std::string application = config::kIdentifier;
  // The Secret Service key comes first and the key file's second, so a token sealed under either
  // one opens; a lookup that finds nothing adds no key.
  store.keys_for_reading = [app_dir, application, timeout] {
    std::vector<TokenKey> keys;
    auto found = platform::secret_service_lookup(application, kSecretPurpose, timeout);
    if (found.status == platform::SecretStatus::found)
      if (auto key = key_from_secret(found.secret))
        keys.push_back(*key);
    OPENSSL_cleanse(found.secret.data(), found.secret.size());
    if (auto key = read_key_file(app_dir))
      keys.push_back(*key);
    return keys;
  };
  store.key_for_writing = [app_dir, application, timeout]() -> Result<TokenKey> {
    // The service is asked again on every call, and a key it holds is used before any key file.
    auto found = platform::secret_service_lookup(application, kSecretPurpose, timeout);
    std::optional<TokenKey> key;
    if (found.status == platform::SecretStatus::found)
      key = key_from_secret(found.secret);
    OPENSSL_cleanse(found.secret.data(), found.secret.size());
    if (key)
      return *key;
    // Any status but unavailable means the service answered without a usable key; when storing a
    // new one there fails, or the service is unavailable, the key file's key is used instead.
    if (found.status != platform::SecretStatus::unavailable) {
      // The service answers but holds no usable key: make one there.
      auto fresh = new_random_key();
      if (!fresh)
        return fresh;
      std::string secret = base64_encode(fresh->data(), fresh->size());
      const bool stored = platform::secret_service_store(application, kSecretPurpose, kSecretLabel,
                                                         secret, timeout);
      OPENSSL_cleanse(secret.data(), secret.size());
      if (stored)
        return *fresh;
    }
    return key_file_key_for_writing(app_dir);
  };
  return store;
}

} // namespace qlm
