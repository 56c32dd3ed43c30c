#pragma once
// A small HTTPS/1.1 server on 127.0.0.1 for the client tests: a fresh self-issued certificate,
// one thread per connection, answers chosen per request by the test.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace qlm::test {

struct TestIdentity {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
  std::string der;         // the certificate as sent
  std::string fingerprint; // lowercase hex SHA-256 of `der`
};

enum class CertAge { current, expired };
TestIdentity make_identity(CertAge age = CertAge::current,
                           const std::string& common_name = "device.invalid");

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers; // in arrival order
  std::string body;
  const std::string* header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body instead of `body`, shared by every answer: a large one is not copied for
  // each request (the benchmark's listing).
  std::shared_ptr<const std::string> shared_body;
  std::chrono::milliseconds delay_before_head{0};
  // Sends the head and the first `body_prefix` bytes, then waits this long before the rest.
  std::size_t body_prefix = 0;
  std::chrono::milliseconds delay_in_body{0};
  bool omit_content_length = false; // body ends when the connection closes
  // After `body`, these bytes again and again for as long as the client takes them: the answer
  // has no Content-Length of its own and never ends (a hostile device's endless body).
  std::string endless;
};

class TlsTestServer {
public:
  using Handler = std::function<Reply(const SeenRequest&)>;
  // `presented` is the certificate sent; `signing` holds the key the handshake is signed with
  // (normally the same identity).
  TlsTestServer(TestIdentity presented, Handler handler);
  TlsTestServer(TestIdentity presented, TestIdentity signing, Handler handler);
  ~TlsTestServer();

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<SeenRequest> requests() const;
  int handshakes() const { return handshakes_.load(); }
  // Endless bodies: how many bytes of them went out in all, and how many ended because the
  // client stopped reading (closed the connection).
  std::uint64_t endless_bytes_sent() const { return endless_bytes_.load(); }
  int endless_bodies_ended() const { return endless_ended_.load(); }
  // When set, request bodies are no longer read: the peer's sending stalls once buffers fill.
  std::atomic<bool> stop_reading_bodies{false};

private:
  void serve();
  void handle(int fd);

  TestIdentity presented_;
  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  std::atomic<std::uint64_t> endless_bytes_{0};
  std::atomic<int> endless_ended_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

// A port on 127.0.0.1 that accepts connections (the kernel completes them) and never says a word.
class SilentServer {
public:
  SilentServer();
  ~SilentServer();
  int port() const { return port_; }

private:
  int fd_ = -1;
  int port_ = 0;
};

} // namespace qlm::test
