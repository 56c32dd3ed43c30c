// fake-device: the device side of the companion's HTTPS API and discovery, for tests and demos.
#include "cert.hpp"
#include "device.hpp"
#include "discovery_responder.hpp"
#include "faults.hpp"
#include "options.hpp"
#include "request_log.hpp"
#include "send.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace fake_device;

namespace {

// Enough workers that six pairing requests, a few slow bodies and kept-alive connections
// never wait for each other.
constexpr size_t kWorkersPerPort = 24;

std::mutex g_stdout_mu;

void print_ready(const Options& o, const std::vector<int>& ports, const std::string& fp,
                 int discovery_port) {
  nlohmann::json j{{"ports", ports},
                   {"fingerprint", fp},
                   {"root", o.volumes.front().dir},
                   {"installs", o.installs_dir},
                   {"pid", static_cast<int>(::getpid())}};
  if (discovery_port > 0)
    j["discoveryPort"] = discovery_port;
  std::lock_guard lock(g_stdout_mu);
  std::cout << j.dump() << std::endl;
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  Faults faults;
  int rc = parse_options(argc, argv, options, faults);
  if (rc < 0)
    return 0;
  if (rc > 0)
    return rc;
  // Folders made for the defaults go again on every way out of main.
  struct RemoveMadeDirs {
    const std::vector<std::string>& dirs;
    ~RemoveMadeDirs() {
      for (const auto& d : dirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
      }
    }
  } remove_made_dirs{options.made_dirs};

  if (options.die_with_parent) {
    pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
      return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Every thread started below inherits this mask; the main thread waits for the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<Identity> identities; // kept alive: the servers' contexts refer to them
  try {
    identities.push_back(make_identity(options.cert));
  } catch (const std::exception& e) {
    std::cerr << "fake-device: " << e.what() << "\n";
    return 1;
  }

  RequestLog log;
  try {
    if (!options.log_file.empty())
      log.open(options.log_file);
  } catch (const std::exception& e) {
    std::cerr << "fake-device: " << e.what() << "\n";
    return 1;
  }

  Device device(options, faults, log);
  device.set_fingerprint(fingerprint_of(identities.back().cert.get()));

  std::vector<std::unique_ptr<httplib::SSLServer>> servers;
  std::vector<int> listen_fds;
  std::vector<int> ports;
  for (int port : options.ports) {
    auto s = std::make_unique<httplib::SSLServer>(identities.back().cert.get(),
                                                  identities.back().key.get());
    if (!s->is_valid()) {
      std::cerr << "fake-device: cannot set up TLS\n";
      return 1;
    }
    s->new_task_queue = [] { return new httplib::ThreadPool(kWorkersPerPort); };
    s->set_read_timeout(30, 0);
    s->set_write_timeout(30, 0);
    // Without TCP_NODELAY every answer after the first on a kept-alive connection waits out the
    // client's delayed acknowledgement (about 40 ms). It has to be set here: Debian ships the
    // library compiled, so a CPPHTTPLIB_* definition of ours never reaches the server's code.
    s->set_tcp_nodelay(true);
    s->set_keep_alive_max_count(static_cast<size_t>(options.keep_alive_requests));
    // The library listens with a backlog of 5: a burst of connections (the client's calls at
    // once) would see SYNs dropped and sent again a second later. The bound socket is kept here
    // so that it can listen again with a full backlog.
    auto listen_fd = std::make_shared<int>(-1);
    s->set_socket_options([listen_fd](socket_t sock) {
      httplib::default_socket_options(sock);
      *listen_fd = sock;
    });
    device.register_routes(*s);
    int bound = port;
    if (port == 0) {
      bound = s->bind_to_any_port(options.bind_address);
      if (bound <= 0) {
        std::cerr << "fake-device: cannot bind " << options.bind_address << ":0\n";
        return 1;
      }
    } else if (!s->bind_to_port(options.bind_address, port)) {
      std::cerr << "fake-device: cannot bind " << options.bind_address << ":" << port << "\n";
      return 1;
    }
    if (::listen(*listen_fd, SOMAXCONN) != 0) {
      std::cerr << "fake-device: cannot listen on " << options.bind_address << ":" << bound << "\n";
      return 1;
    }
    ports.push_back(bound);
    listen_fds.push_back(*listen_fd);
    servers.push_back(std::move(s));
  }

  std::mutex rotate_mu;
  device.rotate_certificate = [&]() {
    std::lock_guard lock(rotate_mu);
    Identity id = generate_identity(options.cert.key_kind, options.cert.validity);
    for (auto& s : servers) {
      // New handshakes take the new pair; connections already open keep the old one.
      SSL_CTX* ctx = s->ssl_context();
      SSL_CTX_use_certificate(ctx, id.cert.get());
      SSL_CTX_use_PrivateKey(ctx, id.key.get());
    }
    std::string fp = fingerprint_of(id.cert.get());
    identities.push_back(std::move(id));
    device.set_fingerprint(fp);
    return fp;
  };

  std::unique_ptr<DiscoveryResponder> responder;
  if (options.discovery.enabled) {
    try {
      responder = std::make_unique<DiscoveryResponder>(options.discovery, ports.front(), log);
    } catch (const std::exception& e) {
      std::cerr << "fake-device: " << e.what() << "\n";
      return 1;
    }
  }

  std::vector<std::thread> threads;
  std::vector<std::atomic<bool>> ended(servers.size());
  for (size_t i = 0; i < servers.size(); ++i)
    threads.emplace_back([&, i] {
      servers[i]->listen_after_bind();
      ended[i] = true;
    });
  // The library's stop() does nothing to a server whose accept loop has not begun, and the loop
  // then runs for good. Such a server is stopped by shutting its listening socket instead: once
  // begun, the loop finds it shut and ends.
  auto stop_servers = [&] {
    release_held_answers();
    for (size_t i = 0; i < servers.size(); ++i) {
      if (ended[i])
        continue;
      if (servers[i]->is_running())
        servers[i]->stop();
      else
        ::shutdown(listen_fds[i], SHUT_RDWR);
    }
    for (auto& t : threads)
      t.join();
    responder.reset();
  };

  // Ready means served: the line is written only once every accept loop runs. A stop that comes
  // sooner ends it without the line.
  bool failed = false, stop_first = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    bool all_running = true;
    for (size_t i = 0; i < servers.size(); ++i) {
      failed = failed || ended[i];
      all_running = all_running && servers[i]->is_running();
    }
    if (failed || all_running)
      break;
    if (std::chrono::steady_clock::now() >= give_up) {
      failed = true;
      break;
    }
    const timespec tick{0, 1'000'000};
    if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) {
      stop_first = true;
      break;
    }
  }
  if (failed || stop_first) {
    if (failed)
      std::cerr << "fake-device: a listener did not start\n";
    stop_servers();
    return failed ? 1 : 0;
  }

  int discovery_port = responder ? responder->bound_port() : 0;
  print_ready(options, ports, device.fingerprint(), discovery_port);
  auto base_rotate = device.rotate_certificate;
  device.rotate_certificate = [&, base_rotate]() {
    std::string fp = base_rotate();
    print_ready(options, ports, fp, discovery_port);
    return fp;
  };

  int sig = 0;
  sigwait(&stop_signals, &sig);
  stop_servers();
  return 0;
}
