#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/service/service_link.hpp"
#include "runtime/channel.hpp"

namespace brisvan::service {

// What the agent's end sent, as the service sees it.
struct AgentFrame {
  enum class Kind { Text, Pong };
  Kind kind = Kind::Text;
  std::string payload;

  bool operator==(const AgentFrame&) const = default;
};

// The service's end of an in-memory link, for tests; usable from any thread. It
// keeps the rules of the WebSocket end: messages over the size limit arrive as
// Oversized, pings are answered with a pong as the agent's end takes them, and
// nothing is received after Oversized, Close or End.
class MemoryService {
 public:
  struct State;
  explicit MemoryService(std::shared_ptr<State> state);

  void send(ServiceMessage message);
  void send_text(std::string text);
  void send_binary();
  void send_ping(std::string payload);
  void send_pong(std::string payload);
  void send_close(std::optional<std::uint16_t> code);
  // The end of the stream.
  void end();

  // The next thing that the agent sent; throws Error("channel closed") once the
  // link is gone and everything sent before has been taken.
  boost::asio::awaitable<AgentFrame> next();
  std::optional<AgentFrame> try_next();

  // From now on the agent's sends wait until the link is aborted or dropped.
  void stall_sends();
  // Whether the agent's end aborted the link or was dropped.
  bool closed_by_agent() const;

 private:
  std::shared_ptr<State> state_;
};

struct MemoryServiceLink {
  std::unique_ptr<ServiceLink> agent;
  std::shared_ptr<MemoryService> service;
};

MemoryServiceLink make_memory_service_link(std::size_t max_message = MAX_EVENT_TEXT);

// Gives every connect of a session a new in-memory link, and its service end to the test.
class MemoryServiceHub {
 public:
  explicit MemoryServiceHub(std::size_t max_message = MAX_EVENT_TEXT);

  ServiceConnector connector();
  // The service end of the next connection, waiting for it.
  boost::asio::awaitable<std::shared_ptr<MemoryService>> accept();
  // How many connects there were.
  std::size_t connections() const { return connections_->load(); }

 private:
  std::size_t max_message_;
  std::shared_ptr<runtime::Channel<std::shared_ptr<MemoryService>>> accepted_;
  std::shared_ptr<std::atomic<std::size_t>> connections_;
};

}  // namespace brisvan::service
