#pragma once
#include "cert.hpp"
#include "faults.hpp"

#include <string>
#include <utility>
#include <vector>

namespace fake_device {

struct Volume {
  std::string device_path; // as the client sees it, e.g. /storage/emulated/0
  std::string dir;         // the folder of this machine that holds it
  std::string name;
};

struct DiscoveryOptions {
  bool enabled = false;
  std::string bind_address;
  int port = 8086;
  std::string id = "fake-device-1";
  std::string name = "Fake Device";
  bool tv = false;
  int announce_port = -1;           // -1: the first HTTPS port
  std::vector<std::string> replies; // raw reply payloads instead of the normal one
};

// Whether each request log line says what the request's socket is set to.
enum class SocketReporting { off, in_request_log };

// The library's own default closes a connection after 5 requests, which costs a folder transfer
// of small files a TLS handshake every 5 files.
constexpr long kDefaultKeepAliveRequests = 100;

struct Options {
  std::vector<int> ports;
  std::string bind_address = "127.0.0.1";
  std::vector<Volume> volumes;
  std::string installs_dir;
  std::string pin = "1234";
  int max_pin_failures = 3;
  long lockout_seconds = 300;
  bool refuse_pairing = false;
  std::vector<std::string> tokens;
  std::string fingerprint_key = "certFingerprint";
  long ticket_ttl_seconds = 300;
  std::string log_file;
  SocketReporting socket_reporting = SocketReporting::off;
  long keep_alive_requests = kDefaultKeepAliveRequests;
  bool die_with_parent = false;
  CertOptions cert;
  DiscoveryOptions discovery;
  std::vector<std::string> made_dirs; // folders made for defaults; removed again at exit
};

// Fills options and faults from argv. Returns 0 to go on, -1 after printing the help, and the
// exit code for a usage error otherwise.
int parse_options(int argc, char** argv, Options& options, Faults& faults);

} // namespace fake_device
