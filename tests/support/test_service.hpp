#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "support/test_pki.hpp"

namespace brisvan::test {

// tools/test-service/brisvan-test-service on a free loopback port, stopped when
// the value goes away. Its control endpoints (/test/...) are reached over plain
// HTTP, also when the service itself speaks HTTPS.
// One activity report that reached the service, as the reporting device sent it.
struct ServiceActivity {
  std::string device;
  std::string id;
  std::string peer;
  std::string state;
  std::string route;  // "" when it had none
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// One signal a device sent through the service: whom to, and its "type".
struct ServiceSignal {
  std::string device;
  std::string to;
  std::string type;
};

class TestService {
 public:
  struct Options {
    // Serve HTTPS with the PKI's server certificate (made for "localhost").
    std::optional<TestPki> tls;
    // The ICE server list, as JSON.
    std::string ice_json;
    // Pairings and codes kept in a file too, so that restart() keeps them.
    bool restartable = false;
  };

  TestService() : TestService(Options{}) {}
  explicit TestService(Options options);
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  // SIGKILL, and waits until it is gone.
  void kill();
  // Starts it again on the same ports, with the pairings and codes it had
  // (Options::restartable); activity, signals and sockets start empty.
  void restart();

  // The site to pair with: "http://127.0.0.1:<port>" or "https://localhost:<port>".
  const std::string& site() const { return site_; }
  int port() const { return port_; }

  // One control call; the reply body. A status other than 200 is a test failure (thrown).
  std::string control(const std::string& method, const std::string& path, const std::string& body = "") const;

  std::string new_code() const;                       // a fresh pairing code
  std::string new_pick(const std::string& to, const std::string& picker) const;
  // A paired device that is no agent: its id and token, to log in as it.
  std::pair<std::string, std::string> add_device(const std::string& name, const std::string& kind) const;
  // What the device list says the device is from now on ("phone", "windows", ...).
  void set_kind(const std::string& id, const std::string& kind) const {
    control("PUT", "/test/devices/" + id + "/kind", R"({"kind": ")" + kind + R"("})");
  }
  // How the next sockets are served: {"mode": "refuse"|"silent"|"ping-only"|"close"|"unknown-event"|"normal", ...}.
  void set_socket_mode(const std::string& json) const { control("PUT", "/test/socket-mode", json); }
  // Every activity report received so far, in arrival order.
  std::vector<ServiceActivity> activity() const;
  // Every signal received so far, in arrival order.
  std::vector<ServiceSignal> signals() const;

 private:
  void spawn();
  void terminate();

  std::vector<std::string> args_;
  bool tls_ = false;
  std::string state_file_;
  pid_t pid_ = -1;
  int port_ = 0;
  int control_port_ = 0;
  std::string site_;
  std::string cert_file_;
};

// The string member of a flat JSON object as the service writes it ("name": "value").
std::string json_member(const std::string& json, const std::string& name);

}  // namespace brisvan::test
