#pragma once
// The emulator's TLS identity: a self-signed certificate made at start (or loaded), and the
// fingerprint a client pins it by.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace fake_device {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

enum class KeyKind { ec_p256, rsa_2048 };
enum class Validity { current, expired };

struct Identity {
  X509Ptr cert;
  PkeyPtr key;
};

struct CertOptions {
  std::string cert_file; // PEM; with key_file, loaded as is
  std::string key_file;  // PEM private key; alone, a new certificate is made for it
  std::string cert_dir;  // keeps cert.pem/key.pem across restarts (a real device keeps its own)
  bool new_cert = false; // with cert_dir: make a new one even when one is kept there
  KeyKind key_kind = KeyKind::ec_p256;
  Validity validity = Validity::current;
};

// Throws std::runtime_error with a readable reason.
Identity make_identity(const CertOptions& options);
Identity generate_identity(KeyKind kind, Validity validity, PkeyPtr existing_key = nullptr);

// 64 lowercase hex digits of the SHA-256 of the DER form.
std::string fingerprint_of(X509* cert);

std::string cert_pem(X509* cert);
std::string key_pem(EVP_PKEY* key);

} // namespace fake_device
