#pragma once
// A user's path between two hosts, each a network namespace of its own on one
// bridge (the hub): the sending host's way out through an htb class of a fixed
// rate over a 3,000-packet pfifo; the receiving host's link, when delayed,
// through a vde hub and a wirefilter between two tap devices, which delays both
// ways. Everything is made inside the calling process's own network namespace.
// The test service stays on that namespace's loopback; each host reaches it on
// its own loopback through a relay (agents take plain HTTP from loopback only),
// so the service's connections are neither shaped nor delayed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <memory>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace brisvan::test {

// A fresh network namespace, kept by a descriptor.
class NetworkNamespace {
 public:
  NetworkNamespace() {
    int error = 0;
    // The thread that makes it ends at once; the descriptor keeps the namespace.
    std::thread([&] {
      if (::unshare(CLONE_NEWNET) != 0) {
        error = errno;
        return;
      }
      fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) error = errno;
    }).join();
    if (error != 0) throw std::runtime_error(std::string("network namespace: ") + std::strerror(error));
  }
  ~NetworkNamespace() { ::close(fd_); }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  int fd() const { return fd_; }
  // What `ip ... netns` and `nsenter --net=` take.
  std::string path() const { return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

// The calling thread in another namespace until the value goes away: the
// sockets it opens and the processes it starts meanwhile stay there. (A thread
// of its own would not do: a child's parent-death signal follows its thread.)
class InNamespace {
 public:
  explicit InNamespace(const NetworkNamespace& target) {
    previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (previous_ < 0 || ::setns(target.fd(), CLONE_NEWNET) != 0) {
      if (previous_ >= 0) ::close(previous_);
      throw std::runtime_error(std::string("setns: ") + std::strerror(errno));
    }
  }
  ~InNamespace() {
    if (::setns(previous_, CLONE_NEWNET) != 0) std::abort();  // the rest would run on the wrong network
    ::close(previous_);
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

 private:
  int previous_ = -1;
};

inline void shell(const std::string& script) {
  if (std::system(("set -e\n" + script).c_str()) != 0) {
    throw std::runtime_error("shaped path: this failed (needs root, iproute2, vde-switch, vde-wirefilter):\n" + script);
  }
}

// Connections to `port` on one host's loopback, carried to the same port on the
// loopback of the namespace that made the relay.
class LoopbackRelay {
 public:
  LoopbackRelay(const NetworkNamespace& host, std::uint16_t port) : to_(boost::asio::ip::address_v4::loopback(), port) {
    {
      InNamespace in(host);
      acceptor_.emplace(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    }
    boost::asio::co_spawn(io_, accept(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackRelay() {
    io_.stop();
    thread_.join();
  }
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

 private:
  using Socket = boost::asio::ip::tcp::socket;

  boost::asio::awaitable<void> accept() {
    for (;;) {
      auto in = std::make_shared<Socket>(co_await acceptor_->async_accept(boost::asio::use_awaitable));
      auto out = std::make_shared<Socket>(io_);
      boost::system::error_code ec;
      co_await out->async_connect(to_, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) continue;
      boost::asio::co_spawn(io_, pump(in, out), boost::asio::detached);
      boost::asio::co_spawn(io_, pump(out, in), boost::asio::detached);
    }
  }

  static boost::asio::awaitable<void> pump(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to) {
    std::array<char, 65536> buffer;
    boost::system::error_code ec;
    for (;;) {
      const std::size_t n =
          co_await from->async_read_some(boost::asio::buffer(buffer), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) break;
      co_await boost::asio::async_write(*to, boost::asio::buffer(buffer.data(), n),
                                        boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) break;
    }
    to->shutdown(Socket::shutdown_send, ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::endpoint to_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::thread thread_;
};

class ShapedPath {
 public:
  struct Options {
    double rate_mbit = 80;
    // One way; the round trip is twice this. 0 is no delay.
    int delay_ms = 0;
    // Private addresses put the agents on the LAN link; the others leave them WebRTC alone.
    bool private_lan = false;
  };

  explicit ShapedPath(Options options)
      : options_(options), prefix_(options.private_lan ? "10.77.0." : "198.18.0."), vde_(dir_ / "vde") {
    try {
      const std::string hub = hub_address();
      shell("ip link add brv-hub type bridge\n"
            "ip addr add " + hub + "/24 dev brv-hub\n"
            "ip link set brv-hub up\n");
      add_host(sender_, "brv-s", prefix_ + "2", "brv-hub");
      if (options.delay_ms > 0) {
        // The receiving host's link: its own bridge, the hub's tap A on it, tap B
        // (the wirefilter's far end) on the hub's bridge.
        shell("ip link add brv-r-side type bridge\n"
              "ip link set brv-r-side up\n"
              "ip tuntap add dev brv-ta mode tap\n"
              "ip tuntap add dev brv-tb mode tap\n"
              "ip link set brv-ta master brv-r-side up\n"
              "ip link set brv-tb master brv-hub up\n");
        add_host(receiver_, "brv-r", prefix_ + "3", "brv-r-side");
        const std::string dir = vde_.string();
        shell("vde_switch --daemon --hub --tap brv-ta --sock " + dir + " --pidfile " + (dir_ / "switch.pid").string() +
              " </dev/null >" + (dir_ / "switch.log").string() + " 2>&1\n"
              "for i in $(seq 100); do [ -e " + dir + "/ctl ] && break; sleep 0.05; done\n"
              "setsid -f sh -c 'echo $$ >" + (dir_ / "wire.pid").string() + "; sleep infinity | wirefilter -v " + dir +
              ":tap://brv-tb -d " + std::to_string(options.delay_ms) + "' </dev/null >" +
              (dir_ / "wire.log").string() + " 2>&1\n");
      } else {
        add_host(receiver_, "brv-r", prefix_ + "3", "brv-hub");
      }
      wait_connected();
    } catch (...) {
      tear_down();
      throw;
    }
  }
  ~ShapedPath() { tear_down(); }
  ShapedPath(const ShapedPath&) = delete;
  ShapedPath& operator=(const ShapedPath&) = delete;

  // The service at `port` of this namespace's loopback, reachable from both hosts' loopback.
  void relay_service(std::uint16_t port) {
    relays_.push_back(std::make_unique<LoopbackRelay>(sender_, port));
    relays_.push_back(std::make_unique<LoopbackRelay>(receiver_, port));
  }

  std::string hub_address() const { return prefix_ + "1"; }
  std::string sender_address() const { return prefix_ + "2"; }
  const NetworkNamespace& sender() const { return sender_; }
  const NetworkNamespace& receiver() const { return receiver_; }
  const Options& options() const { return options_; }

  // The sending host's way out at the rate.
  void shape() {
    const std::string rate = std::to_string(static_cast<long>(options_.rate_mbit * 1000)) + "kbit";
    shell("nsenter --net=" + sender_.path() + " sh -ec '\n"
          "tc qdisc add dev eth0 root handle 1: htb default 10\n"
          "tc class add dev eth0 parent 1: classid 1:10 htb rate " + rate + " ceil " + rate + " quantum 1514\n"
          "tc qdisc add dev eth0 parent 1:10 handle 10: pfifo limit 3000\n'");
  }

  // A TCP connection from the receiving host to the sending host, as the LAN
  // link's data goes: `server` is the sending end.
  std::pair<boost::asio::ip::tcp::socket, boost::asio::ip::tcp::socket> connect(boost::asio::io_context& io) const {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    std::optional<tcp::acceptor> acceptor;
    {
      InNamespace in(sender_);
      acceptor.emplace(io, tcp::endpoint(asio::ip::make_address_v4(sender_address()), 0));
    }
    tcp::socket client(io);
    {
      InNamespace in(receiver_);
      client.connect(acceptor->local_endpoint());
    }
    tcp::socket server = acceptor->accept();
    // A path that stops carrying fails the read or write instead of hanging.
    const timeval limit{60, 0};
    for (auto* s : {&server, &client}) {
      ::setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(s->native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    return {std::move(server), std::move(client)};
  }

 private:
  void add_host(const NetworkNamespace& ns, const std::string& link, const std::string& address,
                const std::string& bridge) {
    shell("ip link add " + link + " type veth peer name eth0 netns " + ns.path() + "\n"
          "ip link set " + link + " master " + bridge + " up\n"
          "nsenter --net=" + ns.path() + " sh -ec 'ip link set lo up; ip addr add " + address +
          "/24 dev eth0; ip link set eth0 up'\n");
  }

  // The delay's processes take a moment to join the taps.
  void wait_connected() const {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    asio::io_context io;
    tcp::acceptor acceptor = [&] {
      InNamespace in(sender_);
      return tcp::acceptor(io, tcp::endpoint(asio::ip::make_address_v4(sender_address()), 0));
    }();
    InNamespace in(receiver_);
    for (;;) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(acceptor.local_endpoint().port());
      ::inet_pton(AF_INET, sender_address().c_str(), &to.sin_addr);
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      pollfd p{fd, POLLOUT, 0};
      int error = 1;
      socklen_t size = sizeof error;
      if (::poll(&p, 1, 500) == 1) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      ::close(fd);
      if (error == 0) return;
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("shaped path: the hosts cannot reach each other");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  void stop_pid_file(const std::filesystem::path& file, bool group) {
    std::ifstream in(file);
    long pid = 0;
    if (!(in >> pid) || pid <= 1) return;
    ::kill(static_cast<pid_t>(group ? -pid : pid), SIGTERM);
  }

  void tear_down() {
    stop_pid_file(dir_ / "wire.pid", true);
    stop_pid_file(dir_ / "switch.pid", false);
    // The hosts' links go with their namespaces; the hub's side goes here.
    std::system("for l in brv-s brv-r brv-ta brv-tb brv-r-side brv-hub; do ip link del $l 2>/dev/null; done; true");
  }

  Options options_;
  std::string prefix_;
  TempDir dir_;
  std::filesystem::path vde_;
  NetworkNamespace sender_, receiver_;
  std::vector<std::unique_ptr<LoopbackRelay>> relays_;
};

}  // namespace brisvan::test
