#pragma once

// Private networks for the LAN tests: interfaces with chosen addresses inside
// the test binary's own network namespace, and raw sockets bound to them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/netns.hpp"

namespace brisvan::lan::test {

// An interface holding `cidrs`, removed again at the end of the test, so tests
// that share one process do not see each other's addresses.
class TestInterface {
 public:
  TestInterface(std::string name, const std::vector<std::string>& cidrs) : name_(std::move(name)) {
    if (cidrs.empty()) throw std::invalid_argument("an interface needs an address");
    brisvan::test::add_dummy_interface(name_, cidrs[0]);
    for (std::size_t i = 1; i < cidrs.size(); ++i) {
      std::string cmd = "ip addr add " + cidrs[i] + " dev " + name_;
      if (std::system(cmd.c_str()) != 0) {
        remove();
        throw std::runtime_error("could not add " + cidrs[i]);
      }
    }
  }
  ~TestInterface() { remove(); }
  TestInterface(const TestInterface&) = delete;
  TestInterface& operator=(const TestInterface&) = delete;

 private:
  void remove() {
    std::string cmd = "ip link del " + name_;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", name_.c_str());
  }

  std::string name_;
};

inline sockaddr_in socket_address(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) throw std::invalid_argument("bad address " + ip);
  return a;
}

// A blocking TCP connection to ip:port whose source address is `from`.
inline int raw_connect_from(const std::string& from, const std::string& ip, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in source = socket_address(from, 0);
  sockaddr_in target = socket_address(ip, port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(fd);
    throw std::runtime_error("connect from " + from + " to " + ip + " failed");
  }
  return fd;
}

// A listening socket on ip with a system-chosen port.
class BoundListener {
 public:
  explicit BoundListener(const std::string& ip) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = socket_address(ip, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("listen on " + ip);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~BoundListener() { ::close(fd_); }
  BoundListener(const BoundListener&) = delete;
  BoundListener& operator=(const BoundListener&) = delete;
  std::uint16_t port() const { return port_; }
  // Throws when nobody connects within `limit`.
  int accept(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) throw std::runtime_error("nobody connected");
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) throw std::runtime_error("accept");
    return c;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Reads and discards until the peer ends the connection or `limit` passes;
// true when it ended (orderly or reset).
inline bool ends_within(int fd, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return true;
  }
}

}  // namespace brisvan::lan::test
