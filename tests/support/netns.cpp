/*
 * Keeps the test binary's network traffic apart by means of Linux namespaces.
 * enter_private_network_namespace has to run first: it sets g_isolated, and both
 * ThreadNetworkNamespace and add_dummy_interface throw while that flag is false. A new namespace
 * starts with loopback down, so each way in ends with bring_loopback_up. On Windows entering does
 * nothing and the flag query answers false.
 */
#include "support/netns.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brisvan::test {
namespace {

bool g_isolated = false;

void write_file(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// The socket serves only as a handle for the ioctls, which act on the network namespace the
// calling thread was in when it was created. Hence this runs after unshare.
void bring_loopback_up() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &req) == 0) {
    // SIOCSIFFLAGS replaces the whole flag set, so IFF_UP is added to the flags just read.
    req.ifr_flags |= IFF_UP;
    if (::ioctl(fd, SIOCSIFFLAGS, &req) != 0) {
      // close may overwrite errno, so it is saved first.
      int err = errno;
      ::close(fd);
      throw std::runtime_error(std::string("loopback up: ") + std::strerror(err));
    }
  }
  ::close(fd);
}

}  // namespace

void enter_private_network_namespace() {
  if (g_isolated) return;
  if (::unshare(CLONE_NEWNET) != 0) {
    // The ids are read before unshare: in a new user namespace without a mapping, getuid and
    // getgid return the overflow id instead of the real one.
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      throw std::runtime_error(std::string("unshare: ") + std::strerror(errno));
    }
    // The kernel refuses an unprivileged gid_map until setgroups is denied, so this comes first.
    // For uid 1000 the map line is "0 1000 1": one id, root inside, 1000 outside.
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  bring_loopback_up();
  g_isolated = true;
}

bool in_private_network_namespace() { return g_isolated; }

ThreadNetworkNamespace::ThreadNetworkNamespace() {
  if (!g_isolated) throw std::runtime_error("refusing to leave the network namespace of the test binary");
  // thread-self matters, since /proc/self names the main thread, which may be in another
  // namespace. The open descriptor also keeps the old namespace reachable for setns.
  previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous_ < 0) throw std::runtime_error(std::string("network namespace: ") + std::strerror(errno));
  if (::unshare(CLONE_NEWNET) != 0) {
    int err = errno;
    ::close(previous_);
    throw std::runtime_error(std::string("unshare: ") + std::strerror(err));
  }
  try {
    bring_loopback_up();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the thread is moved back here.
    if (::setns(previous_, CLONE_NEWNET) != 0) std::abort();
    ::close(previous_);
    throw;
  }
}

ThreadNetworkNamespace::~ThreadNetworkNamespace() {
  if (::setns(previous_, CLONE_NEWNET) != 0) std::abort();  // the rest of the binary would run on the wrong network
  ::close(previous_);
}

void add_dummy_interface(const std::string& name, const std::string& cidr) {
  if (!g_isolated) throw std::runtime_error("refusing to add an interface outside a private namespace");
  // Some kernels lack the dummy type; an empty bridge serves the same purpose.
  std::string cmd = "(ip link add " + name + " type dummy 2>/dev/null || ip link add " + name +
                    " type bridge) && ip addr add " + cidr + " dev " + name + " && ip link set " + name + " up";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("could not add interface " + name);
}

std::uint64_t loopback_bytes() {
  std::ifstream dev("/proc/thread-self/net/dev");
  std::string line;
  while (std::getline(dev, line)) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t rx = 0;
    // A line such as "lo: 1234 10" gives the name "lo:" and rx 1234. The two heading lines have no
    // number in second place, so they fail the extraction and are skipped.
    if (fields >> name >> rx && name == "lo:") return rx;
  }
  throw std::runtime_error("no loopback in /proc/thread-self/net/dev");
}

}  // namespace brisvan::test
#else
namespace brisvan::test {
void enter_private_network_namespace() {}
bool in_private_network_namespace() { return false; }
void add_dummy_interface(const std::string&, const std::string&) {}
ThreadNetworkNamespace::ThreadNetworkNamespace() {}
ThreadNetworkNamespace::~ThreadNetworkNamespace() {}
}  // namespace brisvan::test
#endif
