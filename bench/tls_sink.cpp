// qlm-bench-sink [--port N]
//
// The upload rows' reference server: HTTPS on 127.0.0.1 that reads each request's body and
// throws it away, so that a row measures the client sending, not the emulator receiving (which
// writes every byte to a file and ties every client at its own speed). A fresh self-signed
// certificate per run; one thread per connection, keep-alive.
//
// Prints one line once it accepts connections:
//   {"port":P,"fingerprint":"<SHA-256 of the certificate, hex>","pin":"<SHA-256 of its key,
//   base64>"}
// and then one line per answered request:
//   {"connection":K,"target":"/api/upload?...","body_bytes":N}
// so that a row can check the bytes that arrived and the connections its client opened. Ends
// with its parent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// Prints the reason with whatever OpenSSL has queued on its error stack, then ends the whole
// process with status 1. It is used only while setting up the key, the certificate, the TLS
// context and the listener.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "qlm-bench-sink: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

// One lock for every writer of stdout. Each connection thread prints through print_line, so the
// lock keeps one line from being cut into another, and the flush lets the reading bench see each
// line at once.
std::mutex out_mutex;
void print_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Two lowercase hex digits per byte, high nibble first, so a 32-byte SHA-256 digest gives 64
// characters.
std::string hex(const unsigned char* p, unsigned n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 0xf];
  }
  return s;
}

// Sized for the padded encoding: 4 characters per started group of 3 bytes. A 32-byte digest gets
// 4 * ((32 + 2) / 3) = 44 characters, then the string is cut to the length EVP_EncodeBlock
// reports.
std::string base64(const unsigned char* p, int n) {
  std::string s(static_cast<std::size_t>(4 * ((n + 2) / 3)), '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), p, n);
  s.resize(static_cast<std::size_t>(len));
  return s;
}

// The key and certificate are handed to the TLS context and used for the life of the process;
// fingerprint and pin are the two forms printed in the first line.
struct Identity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string fingerprint;
  std::string pin;
};

// Makes a fresh P-256 key and a certificate signed with that same key, valid from an hour before
// now to a day after. It then derives the hex SHA-256 of the whole DER certificate and the base64
// SHA-256 of the DER public key, so both change on every run.
Identity make_identity() {
  Identity id;
  id.key = EVP_EC_gen("P-256");
  if (!id.key)
    die("cannot make a key");
  id.cert = X509_new();
  if (!id.cert)
    die("cannot make a certificate");
  // The version field is zero-based: 2 selects X.509 v3.
  X509_set_version(id.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(id.cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(id.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(id.cert), 86400);
  X509_NAME* name = X509_get_subject_name(id.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("qlm-bench-sink"), -1, -1, 0);
  // The issuer is set to the subject, and X509_sign below uses the same key, which makes the
  // certificate self-signed.
  X509_set_issuer_name(id.cert, name);
  X509_set_pubkey(id.cert, id.key);
  if (X509_sign(id.cert, id.key, EVP_sha256()) == 0)
    die("cannot sign the certificate");

  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned md_len = 0;
  X509_digest(id.cert, EVP_sha256(), md, &md_len);
  id.fingerprint = hex(md, md_len);
  unsigned char* spki = nullptr;
  // i2d_PUBKEY allocates the DER SubjectPublicKeyInfo into spki; it is hashed into md (reusing the
  // buffer) and freed before the pin is encoded.
  const int spki_len = i2d_PUBKEY(id.key, &spki);
  if (spki_len <= 0)
    die("cannot encode the public key");
  EVP_Digest(spki, static_cast<std::size_t>(spki_len), md, &md_len, EVP_sha256(), nullptr);
  OPENSSL_free(spki);
  id.pin = base64(md, static_cast<int>(md_len));
  return id;
}

// ASCII case-insensitive comparison for header names and values; the casts to unsigned char keep
// std::tolower away from negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs at both ends, and also a carriage return at the end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// SSL_write may send only part of the data, so this loops on the rest; any error or closed peer
// gives false.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Answers one request on the connection; false when the connection is to end.
bool answer_one(SSL* ssl, std::vector<char>& buffer, std::string& pending, unsigned connection) {
  // The head: up to its blank line.
  std::size_t head_end;
  // Reads until the blank line ending the head is in pending. It may already be there from an
  // earlier read past the previous request. The connection is given up once more than 64 KiB
  // gathers without one.
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > 64 * 1024)
      return false;
    const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0)
      return false;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
  }
  // The head and its four-byte separator leave pending; what stays is the start of the body and
  // possibly the next request.
  const std::string head = pending.substr(0, head_end);
  pending.erase(0, head_end + 4);
  const std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // The target lies between the first and last space. "POST /a?x=1 HTTP/1.1" has spaces at 4 and
  // 11, giving substr(5, 6) = "/a?x=1". With a single space both finds agree and the target is
  // empty.
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.rfind(' ');
  const std::string target =
      sp1 != std::string::npos && sp2 > sp1 ? request_line.substr(sp1 + 1, sp2 - sp1 - 1) : "";
  unsigned long long length = 0;
  bool expect_continue = false, chunked = false, close_after = false;
  // Header lines start after the request line; a head that is only a request line leaves at equal
  // to head.size() and skips the loop.
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos)
      end = head.size();
    const std::string_view line(head.data() + at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    // A missing Content-Length leaves length 0, so no body is read. Any other header, or a line
    // with no colon, is ignored.
    if (iequals(key, "Content-Length"))
      length = std::strtoull(std::string(value).c_str(), nullptr, 10);
    else if (iequals(key, "Expect") && iequals(value, "100-continue"))
      expect_continue = true;
    else if (iequals(key, "Transfer-Encoding"))
      chunked = true;
    else if (iequals(key, "Connection") && iequals(value, "close"))
      close_after = true;
  }
  // Both clients declare their length; a chunked body would be a change worth seeing.
  if (chunked) {
    // Any Transfer-Encoding header, whatever its value, gets 411 and ends the connection.
    write_all(ssl, "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n");
    return false;
  }
  // A client that sent Expect: 100-continue holds its body until this interim answer arrives.
  if (expect_continue && !write_all(ssl, "HTTP/1.1 100 Continue\r\n\r\n"))
    return false;
  // Body bytes already in pending count first, up to length. With length 10 and 25 bytes pending,
  // 10 are dropped and 15 stay for the next request.
  unsigned long long received = std::min<unsigned long long>(pending.size(), length);
  pending.erase(0, static_cast<std::size_t>(received));
  while (received < length) {
    const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0)
      return false;
    const auto got = static_cast<unsigned long long>(n);
    // A read that ends this body and goes on is split. With 30 bytes still owed and 100 read, 30
    // count as body and 70 are kept in pending.
    const unsigned long long body_part = std::min(got, length - received);
    received += body_part;
    if (got > body_part) // the next request's first bytes
      pending.append(buffer.data() + body_part, static_cast<std::size_t>(got - body_part));
  }
  // Every completed request gets the same fixed 200 JSON answer, whatever its target or method.
  static constexpr std::string_view kBody = R"({"success":true})";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(kBody.size()) + "\r\n\r\n" + std::string(kBody);
  if (!write_all(ssl, answer))
    return false;
  // Drops quotes, backslashes and control characters so the target can go into the JSON line with
  // no escaping.
  std::string shown_target;
  for (char c : target)
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
      shown_target += c;
  // Printed only after the whole declared body was consumed and answered, so body_bytes equals the
  // bytes that arrived for this request.
  print_line("{\"connection\":" + std::to_string(connection) + ",\"target\":\"" + shown_target +
             "\",\"body_bytes\":" + std::to_string(length) + "}");
  // Keep-alive unless the client sent Connection: close.
  return !close_after;
}

// Runs on its own detached thread for each accepted socket. It does the TLS handshake, answers
// requests until answer_one returns false, then sends close_notify and closes the socket. A failed
// handshake goes straight to closing.
void serve(SSL_CTX* ctx, int fd, unsigned connection) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), &SSL_free);
  if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
    // Larger than a TLS record: each read takes whatever has arrived.
    std::vector<char> buffer(256 * 1024);
    // Carries bytes from one request to the next on this connection, since a read may hold the end
    // of one request and the start of another.
    std::string pending; // bytes read past the current request's head
    while (answer_one(ssl.get(), buffer, pending, connection)) {
    }
    SSL_shutdown(ssl.get());
  }
  ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
  int port = 0;
  // Only "--port N" is accepted. The default 0 lets the kernel pick a free port, which is read
  // back after binding.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: qlm-bench-sink [--port N]\n");
      return 2;
    }
  }
  // A bench that dies must not leave its server behind.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent-death signal covers only a parent that dies after the prctl call. If the process
  // has already been reparented to pid 1, the parent is gone, so it ends now.
  if (::getppid() == 1)
    return 1;
  ::signal(SIGPIPE, SIG_IGN);

  const Identity id = make_identity();
  // One context holds the identity and is shared by every connection thread.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate(ctx, id.cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, id.key) != 1)
    die("cannot set up TLS");

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0)
    die("no socket");
  // Reused for SO_REUSEADDR here and for TCP_NODELAY on each accepted socket.
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only, whatever the machine has
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0)
    die("cannot listen on 127.0.0.1");
  // Reads back the bound address to learn the port the kernel chose when 0 was asked.
  socklen_t addr_len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &addr_len);
  // Printed only after listen succeeded, so the bench can connect as soon as it reads this line.
  print_line("{\"port\":" + std::to_string(ntohs(addr.sin_port)) + ",\"fingerprint\":\"" +
             id.fingerprint + "\",\"pin\":\"" + id.pin + "\"}");

  // Connection numbers start at 1 and are counted only on this thread, so no lock is needed.
  unsigned connections = 0;
  while (true) {
    const int fd = ::accept(listener, nullptr, nullptr);
    // A failed accept is skipped and the loop waits for the next connection.
    if (fd < 0)
      continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Threads are detached and never joined; the process ends only by a signal or an exit from
    // die.
    std::thread(serve, ctx, fd, ++connections).detach();
  }
}
