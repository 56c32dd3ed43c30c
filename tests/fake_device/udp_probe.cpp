// qlm-udp-probe ADDR PORT PAYLOAD WAIT_MS [--broadcast]
// Sends PAYLOAD once to ADDR:PORT and prints every reply that comes within WAIT_MS as
// "ip:port payload", one line each. Exit 0 when at least one reply came, 1 when none, 2 on
// errors. Broadcast permission is set only with --broadcast; run it inside a lab namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: qlm-udp-probe ADDR PORT PAYLOAD WAIT_MS [--broadcast]\n");
    return 2;
  }
  bool broadcast = argc > 5 && std::strcmp(argv[5], "--broadcast") == 0;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0)
    return 2;
  if (broadcast) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (::inet_pton(AF_INET, argv[1], &to.sin_addr) != 1)
    return 2;
  std::string payload = argv[3];
  if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <
      0) {
    std::perror("sendto");
    return 2;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[4]));
  int replies = 0;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
      continue;
    char ip[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    std::printf("%s:%d %.*s\n", ip, ntohs(from.sin_port), static_cast<int>(n), buf);
    std::fflush(stdout);
    ++replies;
  }
  ::close(fd);
  return replies > 0 ? 0 : 1;
}
