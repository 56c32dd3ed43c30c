/*
 * Finds a request's socket by walking this process's open descriptors and keeping the first socket
 * whose local port, peer port and peer address match the request, then reads its TCP_NODELAY
 * setting back from the kernel. Addresses are turned to text so they compare with the request's
 * strings.
 */
#include "socket_report.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fake_device {
namespace {

struct End {
  std::string address;
  int port = -1;
};

// Only IPv4 and IPv6 ends give a result; any other family, such as a Unix socket, yields nothing.
std::optional<End> end_of(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    if (!::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text))
      return std::nullopt;
    return End{text, ntohs(v4.sin_port)};
  }
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    if (!::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text))
      return std::nullopt;
    return End{text, ntohs(v6.sin6_port)};
  }
  return std::nullopt;
}

bool has_ends(int fd, const httplib::Request& req) {
  struct stat st {};
  // fstat first, so descriptors of files and pipes are passed over before their socket names are
  // asked for.
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
    return false;
  sockaddr_storage local{}, peer{};
  socklen_t local_len = sizeof local, peer_len = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return false;
  auto l = end_of(local);
  auto p = end_of(peer);
  return l && p && l->port == req.local_port && p->port == req.remote_port &&
         p->address == req.remote_addr;
}

} // namespace

std::optional<SocketReport> report_socket_of(const httplib::Request& req) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    long fd = std::strtol(name.c_str(), &end, 10);
    // Entries whose names are not wholly a number are skipped; if the folder cannot be listed, the
    // loop runs zero times and the result is empty.
    if (end == name.c_str() || *end != '\0' || !has_ends(static_cast<int>(fd), req))
      continue;
    int on = 0;
    socklen_t len = sizeof on;
    if (::getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &on, &len) != 0)
      return std::nullopt;
    return SocketReport{on != 0, req.remote_port};
  }
  return std::nullopt;
}

} // namespace fake_device
