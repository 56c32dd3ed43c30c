/*
 * Builds a TLS certificate and private key pair from PEM files, from a kept directory, or by
 * generating new ones, and renders the pair back as PEM text or as a SHA-256 fingerprint.
 * make_identity chooses the source from CertOptions. It calls load_cert and load_key for files and
 * generate_identity for new material. Pairs generated under cert_dir are written through a
 * temporary file with owner-only permissions. OpenSSL objects live in unique_ptr wrappers with
 * deleters, so every throw path frees them, and failures become std::runtime_error carrying
 * OpenSSL's queued error text.
 */
#include "cert.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fake_device {
namespace {

// Appends the oldest queued OpenSSL error after a colon and removes it from the queue. With an
// empty queue, the caller's text comes back unchanged.
std::string openssl_error(const std::string& what) {
  unsigned long code = ERR_get_error();
  char buf[256] = {0};
  if (code != 0)
    ERR_error_string_n(code, buf, sizeof buf);
  return what + (code != 0 ? std::string(": ") + buf : std::string());
}

// Any kind other than ec_p256 yields a 2048-bit RSA key. A null result from the generator becomes
// an exception, never an empty pointer.
PkeyPtr new_key(KeyKind kind) {
  EVP_PKEY* key = kind == KeyKind::ec_p256 ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
  if (key == nullptr)
    throw std::runtime_error(openssl_error("cannot generate a key"));
  return PkeyPtr(key);
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

X509Ptr load_cert(const std::string& path) {
  std::string pem = read_file(path);
  // The memory BIO reads pem's buffer in place, so pem must outlive bio. Both are locals, and the
  // parse finishes before either is destroyed. Only the first certificate in the file is read.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (x == nullptr)
    throw std::runtime_error(openssl_error("not a PEM certificate: " + path));
  return X509Ptr(x);
}

PkeyPtr load_key(const std::string& path) {
  std::string pem = read_file(path);
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (k == nullptr)
    throw std::runtime_error(openssl_error("not a PEM private key: " + path));
  return PkeyPtr(k);
}

// Writes to path plus ".tmp", restricts that file to owner read and write, then renames it over
// path, so the final name never holds a half-written file. Filesystem failures here throw
// std::filesystem::filesystem_error, not runtime_error.
void write_private_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    // The inner scope closes and flushes the stream before the permissions change and the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      throw std::runtime_error("cannot write " + tmp.string());
    out << text;
  }
  std::filesystem::permissions(tmp, std::filesystem::perms::owner_read |
                                        std::filesystem::perms::owner_write);
  std::filesystem::rename(tmp, path);
}

} // namespace

// When existing_key is given, kind is ignored and that key is reused. Otherwise a new key of the
// chosen kind is generated.
Identity generate_identity(KeyKind kind, Validity validity, PkeyPtr existing_key) {
  PkeyPtr key = existing_key ? std::move(existing_key) : new_key(kind);
  X509Ptr cert(X509_new());
  if (!cert)
    throw std::runtime_error(openssl_error("X509_new"));
  // The version field is zero-based, so 2 marks an X.509 v3 certificate.
  X509_set_version(cert.get(), 2);

  // Sixteen random bytes form a big-endian number. Clearing the top bit below keeps the signed
  // ASN.1 integer under 2^127.
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f; // keep the serial positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);

  // An expired certificate ended yesterday, after a year; pinning must not care.
  constexpr long kDaySeconds = 24L * 3600L;
  if (validity == Validity::expired) {
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -366L * kDaySeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), -kDaySeconds);
  } else {
    // Current: valid from one day ago until 3650 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDaySeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * kDaySeconds);
  }
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quillmere fake device"), -1,
                             -1, 0);
  // The issuer is set to the subject name, and the signature below uses the certificate's own key,
  // so the certificate is self-signed.
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
    throw std::runtime_error(openssl_error("cannot sign the certificate"));
  return Identity{std::move(cert), std::move(key)};
}

// Precedence: cert_file with key_file loads both; key_file alone gets a new certificate; cert_dir
// reuses or creates a stored pair; otherwise a fresh in-memory pair is made. cert_file without
// key_file throws.
Identity make_identity(const CertOptions& o) {
  if (!o.cert_file.empty() && o.key_file.empty())
    throw std::runtime_error("--cert needs --key");
  if (!o.cert_file.empty()) {
    Identity id{load_cert(o.cert_file), load_key(o.key_file)};
    // Returns 1 only when the key's public half matches the certificate.
    if (X509_check_private_key(id.cert.get(), id.key.get()) != 1)
      throw std::runtime_error("the key does not belong to the certificate");
    return id;
  }
  if (!o.key_file.empty())
    return generate_identity(o.key_kind, o.validity, load_key(o.key_file));
  if (!o.cert_dir.empty()) {
    namespace fs = std::filesystem;
    fs::path dir(o.cert_dir);
    fs::create_directories(dir);
    fs::path c = dir / "cert.pem", k = dir / "key.pem";
    // A stored pair is reused only when both files exist. new_cert regenerates and overwrites
    // them.
    if (!o.new_cert && fs::exists(c) && fs::exists(k))
      return Identity{load_cert(c.string()), load_key(k.string())};
    Identity id = generate_identity(o.key_kind, o.validity);
    write_private_file(k, key_pem(id.key.get()));
    write_private_file(c, cert_pem(id.cert.get()));
    return id;
  }
  return generate_identity(o.key_kind, o.validity);
}

// Hashes the DER encoding, so PEM line wrapping does not change the result. Returns an empty
// string when encoding fails. Each digest byte becomes two digits, high nibble first, e.g. 0xa5
// gives "a5".
std::string fingerprint_of(X509* cert) {
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  if (len <= 0)
    return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(len), digest);
  // i2d_X509 allocated der, so it is released with OPENSSL_free once hashed.
  OPENSSL_free(der);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string cert_pem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own buffer, so the string must be copied out before bio is freed.
  return std::string(data, static_cast<size_t>(n));
}

std::string key_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

} // namespace fake_device
