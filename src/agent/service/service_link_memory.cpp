/*
 * Joins an agent link and a service end within one process through queues in a shared State. What
 * the service end sends, receive() turns into what a socket would yield, with pongs and the size
 * limit applied. The agent's texts and pongs travel back to next() and try_next(). When the
 * agent's end goes, all channels close. The hub's connector makes a new pair for each connection
 * and queues the service end for accept().
 */
#include "agent/service/service_link_memory.hpp"

#include <atomic>

#include "base/error.hpp"

namespace brisvan::service {

namespace asio = boost::asio;

namespace {
// Deep enough that no test waits on the in-memory queues themselves.
constexpr std::size_t QUEUE_CAPACITY = 4096;
}  // namespace

// Both ends share this, so either may be destroyed first.
struct MemoryService::State {
  explicit State(std::size_t max) : max_message(max) {}

  // The flag is set before the channels close, so a stalled send that wakes finds it set. abort()
  // followed by destruction runs this twice, so each step must bear repeating.
  void close_by_agent() {
    agent_closed = true;
    to_agent.close();
    to_service.close();
    release_sends.close();
  }

  const std::size_t max_message;
  runtime::Channel<ServiceMessage> to_agent{QUEUE_CAPACITY};
  runtime::Channel<AgentFrame> to_service{QUEUE_CAPACITY};
  // No value is ever sent through it; closing it is what wakes stalled senders.
  runtime::Channel<bool> release_sends{1};  // closed when the agent's end goes
  std::atomic<bool> stalled{false};
  std::atomic<bool> agent_closed{false};
};

namespace {

class MemoryAgentLink final : public ServiceLink {
 public:
  explicit MemoryAgentLink(std::shared_ptr<MemoryService::State> state) : state_(std::move(state)) {}
  ~MemoryAgentLink() override { state_->close_by_agent(); }

  asio::awaitable<ServiceMessage> receive() override {
    using Kind = ServiceMessage::Kind;
    if (finished_) co_return ServiceMessage{Kind::End};
    ServiceMessage message;
    try {
      message = co_await state_->to_agent.receive();
    } catch (const Error&) {
      // A closed queue reads as the end of the stream, not as an error.
      message = ServiceMessage{Kind::End};
    }
    // The limit itself passes: with 65536, a text of 65536 bytes is delivered and one of 65537
    // becomes Oversized. Only texts are measured.
    if (message.kind == Kind::Text && message.text.size() > state_->max_message) {
      message = ServiceMessage{Kind::Oversized};
    }
    // The pong is queued before the ping is returned, and its result is ignored so that receiving
    // goes on regardless.
    if (message.kind == Kind::Ping) state_->to_service.try_send({AgentFrame::Kind::Pong, message.text});
    if (message.kind == Kind::Oversized || message.kind == Kind::Close || message.kind == Kind::End) {
      // Makes later calls return End without touching the queue.
      finished_ = true;
    }
    co_return message;
  }

  asio::awaitable<void> send_text(std::string text) override {
    // Keeps the state alive if the link is destroyed while this send is waiting.
    auto state = state_;
    if (state->stalled) {
      try {
        co_await state->release_sends.receive();
      } catch (const Error&) {
      }
    }
    // Checked after the wait, since a stalled send wakes because the agent's end closed and must
    // then fail.
    if (state->agent_closed) throw Error("The connection was closed");
    // A full queue fails with the same error as a closed one.
    if (!state->to_service.try_send({AgentFrame::Kind::Text, std::move(text)})) {
      throw Error("The connection was closed");
    }
  }

  void abort() override { state_->close_by_agent(); }

 private:
  std::shared_ptr<MemoryService::State> state_;
  bool finished_ = false;
};

}  // namespace

MemoryService::MemoryService(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The result is dropped, so a message the queue refuses is lost without an error.
void MemoryService::send(ServiceMessage message) { state_->to_agent.try_send(std::move(message)); }
void MemoryService::send_text(std::string text) { send({ServiceMessage::Kind::Text, std::move(text), std::nullopt}); }
void MemoryService::send_binary() { send({ServiceMessage::Kind::Binary, {}, std::nullopt}); }
void MemoryService::send_ping(std::string payload) {
  send({ServiceMessage::Kind::Ping, std::move(payload), std::nullopt});
}
void MemoryService::send_pong(std::string payload) {
  send({ServiceMessage::Kind::Pong, std::move(payload), std::nullopt});
}
void MemoryService::send_close(std::optional<std::uint16_t> code) { send({ServiceMessage::Kind::Close, {}, code}); }
void MemoryService::end() {
  // End is queued before the close, while the channel still accepts messages.
  send({ServiceMessage::Kind::End, {}, std::nullopt});
  state_->to_agent.close();
}

asio::awaitable<AgentFrame> MemoryService::next() {
  // The local copy keeps the queue alive if this object goes while the call waits.
  auto state = state_;
  co_return co_await state->to_service.receive();
}

std::optional<AgentFrame> MemoryService::try_next() { return state_->to_service.try_receive(); }

// Affects sends that start afterwards, and nothing resets it: they wait until the agent's end
// closes.
void MemoryService::stall_sends() { state_->stalled = true; }

bool MemoryService::closed_by_agent() const { return state_->agent_closed; }

MemoryServiceLink make_memory_service_link(std::size_t max_message) {
  auto state = std::make_shared<MemoryService::State>(max_message);
  return {std::make_unique<MemoryAgentLink>(state), std::make_shared<MemoryService>(state)};
}

MemoryServiceHub::MemoryServiceHub(std::size_t max_message)
    : max_message_(max_message),
      accepted_(runtime::make_channel<std::shared_ptr<MemoryService>>(QUEUE_CAPACITY)),
      connections_(std::make_shared<std::atomic<std::size_t>>(0)) {}

namespace {
// A free function with by-value parameters: they live in the coroutine's frame, so it does not
// depend on the connector that called it.
asio::awaitable<std::unique_ptr<ServiceLink>> connect_memory(
    std::size_t max_message, std::shared_ptr<runtime::Channel<std::shared_ptr<MemoryService>>> accepted,
    std::shared_ptr<std::atomic<std::size_t>> connections) {
  auto link = make_memory_service_link(max_message);
  // Counted before the service end is queued, so whoever accepts it already sees the connection in
  // the count.
  ++*connections;
  accepted->try_send(link.service);
  co_return std::move(link.agent);
}
}  // namespace

ServiceConnector MemoryServiceHub::connector() {
  // Ignores the URL. It captures the shared members rather than the hub, so it may outlive the
  // hub.
  return [max = max_message_, accepted = accepted_, connections = connections_](std::string) {
    return connect_memory(max, accepted, connections);
  };
}

asio::awaitable<std::shared_ptr<MemoryService>> MemoryServiceHub::accept() {
  auto accepted = accepted_;
  co_return co_await accepted->receive();
}

}  // namespace brisvan::service
