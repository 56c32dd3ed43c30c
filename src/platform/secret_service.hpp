#pragma once
// One secret of this application in the desktop's Secret Service (GNOME Keyring, KWallet),
// reached through libsecret. Every call gives up after `timeout` so that a keyring that never
// answers (a prompt nobody sees, a hung daemon) cannot freeze the window.
#include <chrono>
#include <string>

namespace qlm::platform {

enum class SecretStatus { found, missing, unavailable };

struct SecretLookup {
  SecretStatus status = SecretStatus::unavailable;
  std::string secret;
};

// `application` and `purpose` are the item's attributes; the same pair finds the same item.
SecretLookup secret_service_lookup(const std::string& application, const std::string& purpose,
                                   std::chrono::milliseconds timeout);

// Stores (or replaces) the item in the default collection. False when the service did not take
// it in time.
bool secret_service_store(const std::string& application, const std::string& purpose,
                          const std::string& label, const std::string& secret,
                          std::chrono::milliseconds timeout);

} // namespace qlm::platform
