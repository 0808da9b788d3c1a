#pragma once

#include <string>
#include <sys/types.h>

namespace brisvan::test {

// A coturn TURN/STUN server on a free loopback port, with one long-term user,
// stopped when the value goes away.
class Coturn {
 public:
  Coturn(std::string user = "u", std::string password = "p");
  ~Coturn();
  Coturn(const Coturn&) = delete;
  Coturn& operator=(const Coturn&) = delete;

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // "turn:127.0.0.1:<port>" and "stun:127.0.0.1:<port>".
  std::string turn_url() const;
  std::string stun_url() const;

 private:
  std::string user_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string pid_file_;
};

}  // namespace brisvan::test
