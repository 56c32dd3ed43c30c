/*
 * Pins a TLS peer to one certificate hash. install_pin_check sets verify_leaf as the context's
 * whole verification step. verify_leaf re-encodes the leaf certificate to DER and hands it to the
 * PinCheck's verifier, keeping any mismatch text in last_error. The verifier hashes the bytes with
 * SHA-256 into lowercase hex and compares the result exactly with the expected fingerprint.
 */
#include "device/pinned_verifier.hpp"
#include "support/text.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace qlm {
namespace {

int verify_leaf(X509_STORE_CTX* store, void* arg) {
  auto* check = static_cast<PinCheck*>(arg);
  // Fail closed: rejected unless an exact match clears it below.
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (check == nullptr || leaf == nullptr)
    return 0;
  // OpenSSL keeps the encoding a certificate was parsed from, so this is the DER as received.
  unsigned char* der = nullptr;
  // With a null output pointer, i2d_X509 allocates the buffer itself; it is released with
  // OPENSSL_free once the check is done.
  int len = i2d_X509(leaf, &der);
  if (len <= 0 || der == nullptr)
    return 0;
  auto verdict = check->verifier.check_server_certificate({der, static_cast<std::size_t>(len)});
  OPENSSL_free(der);
  if (!verdict) {
    check->last_error = verdict.error();
    return 0;
  }
  check->last_error.clear();
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

} // namespace

std::string sha256_fingerprint_hex(std::span<const unsigned char> der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A digest failure gives an empty fingerprint, which check_server_certificate never accepts.
  if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    return {};
  std::string out;
  // Two hex digits per digest byte: the 32 bytes of SHA-256 give 64 characters.
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i)
    append_hex_lower(out, digest[i]);
  return out;
}

std::string PinnedCertVerifier::format_pinned_verifier() const {
  std::string escaped;
  // Quotes and backslashes get a backslash so the value stays inside its quotes: a"b prints as
  // a\"b.
  for (char c : expected_fingerprint) {
    if (c == '"' || c == '\\')
      escaped += '\\';
    escaped += c;
  }
  return "PinnedCertVerifier { expected_fingerprint: \"" + escaped + "\" }";
}

Result<void>
PinnedCertVerifier::check_server_certificate(std::span<const unsigned char> end_entity_der) const {
  std::string actual = sha256_fingerprint_hex(end_entity_der);
  if (!actual.empty() && actual == expected_fingerprint)
    return {};
  return err("Certificate fingerprint mismatch: expected " + expected_fingerprint + ", got " +
             actual);
}

void install_pin_check(SSL_CTX* ctx, PinCheck* check) {
  // With SSL_VERIFY_PEER, a 0 from verify_leaf fails the handshake; the callback takes the place
  // of OpenSSL's own chain check.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, &verify_leaf, check);
}

} // namespace qlm
