/*
 * Runs an HTTPS/1.1 server on the loopback interface for tests and makes self-signed identities
 * for it. The constructor loads the identity into an SSL context, binds an ephemeral port and
 * starts the acceptor thread. Each accepted connection gets a worker that handshakes, parses
 * requests, records each one under the mutex, and writes the handler's Reply with its delays,
 * missing length or endless body. The destructor sets the stop flag, shuts sockets down so blocked
 * reads return, and joins every thread before freeing the context.
 */
#include "tls_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include "device/pinned_verifier.hpp"

namespace qlm::test {

namespace {

int listen_loopback(int& port_out) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_out = ntohs(addr.sin_port);
  return fd;
}

// ASCII equality without regard to case, used for header names and the Connection value. Strings
// of different lengths never match.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// SSL_write may take fewer bytes than offered, so this loops until all are written. Any
// non-positive return, such as from a closed peer, gives false and leaves the rest unsent.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace

// Builds a self-signed P-256 certificate whose subject and issuer are both the given common name.
// Version value 2 is X.509 v3. A process-wide atomic counter gives each call the next serial. A
// current certificate runs from an hour ago for 365 days; an expired one ran from 60 days ago
// until 30 days ago. The DER bytes and their fingerprint are kept beside the objects.
TestIdentity make_identity(CertAge age, const std::string& common_name) {
  TestIdentity id;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key)
    throw std::runtime_error("key");
  id.key.reset(key, EVP_PKEY_free);
  X509* cert = X509_new();
  id.cert.reset(cert, X509_free);
  X509_set_version(cert, 2);
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  if (age == CertAge::current) {
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  } else {
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600L * 24 * 60);
    X509_gmtime_adj(X509_getm_notAfter(cert), -3600L * 24 * 30);
  }
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  if (X509_sign(cert, key, EVP_sha256()) == 0)
    throw std::runtime_error("sign");
  // With a null output pointer, i2d_X509 allocates the buffer itself, so it is copied into der and
  // then released with OPENSSL_free.
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  id.der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  id.fingerprint = sha256_fingerprint_hex(
      {reinterpret_cast<const unsigned char*>(id.der.data()), id.der.size()});
  return id;
}

// Returns the first header whose name matches without regard to case, or null if none does. The
// pointer is valid only while this request's headers vector is unchanged.
const std::string* SeenRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ieq(k, name))
      return &v;
  return nullptr;
}

TlsTestServer::TlsTestServer(TestIdentity presented, Handler handler)
    : TlsTestServer(presented, presented, std::move(handler)) {}

TlsTestServer::TlsTestServer(TestIdentity presented, TestIdentity signing, Handler handler)
    : presented_(std::move(presented)), handler_(std::move(handler)) {
  // A client that gives up mid-answer must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  ctx_ = SSL_CTX_new(TLS_server_method());
  // The signing identity is installed as a matching pair first...
  if (SSL_CTX_use_certificate(ctx_, signing.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx_, signing.key.get()) != 1)
    throw std::runtime_error("server identity");
  if (presented_.der != signing.der) {
    // ...then the certificate object in the context is overwritten in place with the presented
    // one, so the server sends a certificate whose key it does not hold.
    X509* installed = SSL_CTX_get0_certificate(ctx_);
    const auto* p = reinterpret_cast<const unsigned char*>(presented_.der.data());
    if (d2i_X509(&installed, &p, static_cast<long>(presented_.der.size())) == nullptr)
      throw std::runtime_error("swap certificate");
  }
  // Listening starts before the acceptor thread does, so port() and url() are usable as soon as
  // construction returns.
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { serve(); });
}

// The order matters. The acceptor is joined first so that no worker can be added afterwards. Open
// connections are then shut down under the lock so that workers blocked in SSL_read return. The
// context is freed only after every worker has joined.
TlsTestServer::~TlsTestServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& w : workers_)
    w.join();
  SSL_CTX_free(ctx_);
}

std::string TlsTestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> TlsTestServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

// The 100 ms poll timeout lets the loop see the stop flag even when no client connects. The fd and
// its worker are registered together under the mutex, so the destructor's shutdown pass sees every
// live connection.
void TlsTestServer::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    std::lock_guard lock(mu_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { handle(fd); });
  }
}

// Serves one connection, possibly many keep-alive requests in turn. Bytes read past one request
// stay in buffer for the next. The fd is closed and removed from open_fds_ under the same lock, so
// the destructor never shuts down a number that has already been closed.
void TlsTestServer::handle(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    ++handshakes_;
    std::string buffer;
    char chunk[16384];
    bool keep_alive = true;
    while (keep_alive && !stopping_) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0)
          goto done;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      SeenRequest req;
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      std::size_t line_end = head.find("\r\n");
      std::string request_line = head.substr(0, line_end);
      // The target is whatever lies between the first and the last space. For example, "GET /a b
      // HTTP/1.1" gives the target "/a b".
      std::size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
      req.method = request_line.substr(0, sp1);
      req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
      // A head with no CRLF is only a request line, so header parsing starts past its end and
      // finds no headers.
      std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string::npos)
          e = head.size();
        std::string line = head.substr(pos, e - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
          req.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = e + 2;
      }
      std::size_t length = 0;
      if (const auto* cl = req.header("Content-Length"))
        length = std::stoul(*cl);
      // With stop_reading_bodies set, a request that carries a body is neither recorded nor
      // answered. The worker idles until shutdown, so the client's sending stalls once the buffers
      // fill.
      if (stop_reading_bodies && length > 0) {
        while (!stopping_)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        goto done;
      }
      while (buffer.size() < length) {
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0)
          goto done;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      req.body = buffer.substr(0, length);
      buffer.erase(0, length);
      if (const auto* c = req.header("Connection"); c && ieq(*c, "close"))
        keep_alive = false;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(req);
      }
      Reply reply = handler_(req);
      // A shared body takes precedence over body. An endless body forces a missing Content-Length,
      // which in turn forces Connection: close.
      const std::string_view body = reply.shared_body ? *reply.shared_body : reply.body;
      if (!reply.endless.empty())
        reply.omit_content_length = true;
      if (reply.omit_content_length)
        keep_alive = false;
      std::this_thread::sleep_for(reply.delay_before_head);
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\n";
      for (const auto& [k, v] : reply.headers)
        out += k + ": " + v + "\r\n";
      if (!reply.omit_content_length)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      if (!keep_alive)
        out += "Connection: close\r\n";
      out += "\r\n";
      // The whole body goes out with the head unless a body delay is set; then only the first
      // body_prefix bytes do, capped at the body's size. For example, a 100000-byte body with no
      // delay gives a prefix of 100000, which is not under 65536, so head and body go out in two
      // writes.
      std::size_t prefix =
          reply.delay_in_body.count() > 0 ? std::min(reply.body_prefix, body.size()) : body.size();
      // A small answer goes out in one write with its head, as a device would send it.
      const bool together = prefix < 64 * 1024;
      bool sent = write_all(ssl, together ? out + std::string(body.substr(0, prefix)) : out) &&
                  (together || write_all(ssl, body.substr(0, prefix)));
      if (sent && prefix < body.size()) {
        std::this_thread::sleep_for(reply.delay_in_body);
        sent = write_all(ssl, body.substr(prefix));
      }
      if (!reply.endless.empty()) {
        // Only the client ends this: it closes the connection, and a write fails.
        while (sent && !stopping_ && (sent = write_all(ssl, reply.endless)))
          endless_bytes_ += reply.endless.size();
        // Counts only endings the client caused, not those caused by shutdown. The connection is
        // never reused after an endless body.
        if (!stopping_)
          ++endless_ended_;
        break;
      }
      if (!sent)
        break;
    }
  done:
    SSL_shutdown(ssl);
  }
  // Runs whether or not the handshake succeeded. ERR_clear_error empties this thread's OpenSSL
  // error queue so that a failed handshake or write leaves nothing behind.
  SSL_free(ssl);
  ERR_clear_error();
  std::lock_guard lock(mu_);
  ::close(fd);
  std::erase(open_fds_, fd);
}

// Only listens and never accepts, so connects complete through the kernel's backlog but no byte is
// ever sent.
SilentServer::SilentServer() {
  fd_ = listen_loopback(port_);
}
SilentServer::~SilentServer() {
  ::close(fd_);
}

} // namespace qlm::test
