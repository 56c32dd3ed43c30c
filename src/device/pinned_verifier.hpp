#pragma once
// Trust in a device is its certificate's SHA-256 fingerprint and nothing else: no authority, name
// or date is consulted. The check plugs into OpenSSL in place of its chain verification, while
// OpenSSL keeps checking the handshake signatures, so a server must hold the pinned key.
#include <cstddef>
#include <span>
#include <string>

#include "support/result.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace qlm {

// 64 lowercase hex digits of SHA-256 over the bytes, no separators.
std::string sha256_fingerprint_hex(std::span<const unsigned char> der);

struct PinnedCertVerifier {
  std::string expected_fingerprint;

  // PinnedCertVerifier { expected_fingerprint: "..." }
  std::string format_pinned_verifier() const;

  // Accepts exactly the certificate whose DER bytes, as received, hash to expected_fingerprint;
  // compared byte for byte (no case folding, trimming or separator removal). Otherwise
  // "Certificate fingerprint mismatch: expected {expected}, got {actual}".
  Result<void> check_server_certificate(std::span<const unsigned char> end_entity_der) const;
};

// What the TLS layer needs while connections of one client are made: the verifier, and the last
// rejection text (kept for diagnostics; never part of a command's answer).
struct PinCheck {
  PinnedCertVerifier verifier;
  std::string last_error;
};

// Makes `ctx` verify the peer with `check` only: the leaf certificate must match, chain, names and
// dates are ignored. Fails closed: no certificate, or any failure to read it, rejects. `check`
// must outlive every connection made from `ctx`.
void install_pin_check(SSL_CTX* ctx, PinCheck* check);

} // namespace qlm
