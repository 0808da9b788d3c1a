#pragma once
// A plain-HTTP server on loopback that answers each path with a reply the test
// sets and records every request it gets.

#include <atomic>
#include <future>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisvan::test {

class ScriptedHttpServer {
 public:
  struct Reply {
    unsigned status = 200;
    std::string body;
  };
  struct Request {
    std::string method;
    std::string target;
    std::string content_type;
    std::string authorization;
    std::string body;
  };

  ScriptedHttpServer();
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Paths without a reply get 404.
  void set_reply(const std::string& target, Reply reply);
  std::vector<Request> requests() const;

 private:
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace brisvan::test
