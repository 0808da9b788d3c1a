/*
 * Runs a turnserver process for as long as a Coturn value lives. The constructor picks a loopback
 * port, forks and execs the server on it, and probes the port until something answers, so a
 * finished constructor means a server that responds. If the child exits or stays silent for ten
 * seconds, it throws instead. pid_ is positive only while there is a child to end, which the
 * destructor relies on.
 */
#include "support/coturn.hpp"
#include "support/program_run.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brisvan::test {
namespace {

int free_loopback_port() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    // The port stays 0, so the first bind lets the system choose one; getsockname then writes it
    // into addr for the TCP bind.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(udp);
      continue;
    }
    socklen_t len = sizeof addr;
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len);
    // The server listens on TCP too: the port must be free there as well.
    int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    bool tcp_free = ::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(tcp);
    ::close(udp);
    if (tcp_free) return ntohs(addr.sin_port);
  }
  throw std::runtime_error("no free loopback port for coturn");
}

// Whether a STUN binding request to the port gets any answer.
bool answers_stun(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  // The values only need to fit a byte: the last is 19 * 13 = 247.
  for (int i = 8; i < 20; ++i) request[i] = static_cast<unsigned char>(i * 13);
  ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  pollfd p{fd, POLLIN, 0};
  // Any datagram counts, its content is not read. The wait of up to 200 ms also paces the
  // constructor's loop, which has no sleep of its own.
  bool ok = ::poll(&p, 1, 200) == 1;
  ::close(fd);
  return ok;
}

}  // namespace

Coturn::Coturn(std::string user, std::string password) : user_(std::move(user)), password_(std::move(password)) {
  port_ = free_loopback_port();
  std::random_device rd;
  // The lower end lies in 50000 to 59999, so the upper end is at most 60199, a valid port.
  int min_port = 50000 + static_cast<int>(rd() % 10000);
  // Process id and port together keep the files of servers running side by side apart.
  pid_file_ = "/tmp/brisvan-coturn-" + std::to_string(::getpid()) + "-" + std::to_string(port_) + ".pid";
  std::vector<std::string> args = {
      "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", "--allow-loopback-peers",
      "--no-cli", "--no-tls", "--no-dtls", "--lt-cred-mech", "--user=" + user_ + ":" + password_,
      "--realm=test", "--listening-port=" + std::to_string(port_), "--min-port=" + std::to_string(min_port),
      "--max-port=" + std::to_string(min_port + 200), "--pidfile=" + pid_file_, "--no-stdout-log",
      "--log-file=/dev/null",
  };
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the exec.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("turnserver", argv.data());
    ::_exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // When turnserver is not installed, the exec fails and the child exits with 127, which is
    // noticed here without waiting out the deadline.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("turnserver exited at start");
    }
    if (answers_stun(port_)) return;
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // The destructor does not run after a throwing constructor, so the child was killed and reaped
  // here.
  pid_ = -1;
  throw std::runtime_error("turnserver did not start");
}

Coturn::~Coturn() {
  if (pid_ > 0) {
    end_process(pid_, std::chrono::seconds(3));
  }
  ::unlink(pid_file_.c_str());
}

std::string Coturn::turn_url() const { return "turn:127.0.0.1:" + std::to_string(port_); }
std::string Coturn::stun_url() const { return "stun:127.0.0.1:" + std::to_string(port_); }

}  // namespace brisvan::test
#endif
