#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "agent/records/client_message.hpp"
#include "agent/records/config.hpp"
#include "agent/records/device.hpp"
#include "agent/run/session_permits.hpp"
#include "agent/service/http_client.hpp"
#include "base/error.hpp"
#include "base/uuid.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"

namespace brisvan::run {

inline constexpr std::size_t MAX_INCOMING_SESSIONS = 3;
inline constexpr std::size_t MESSAGE_QUEUE_CAPACITY = 64;

// What an outgoing WebRTC attempt waits for: the answer's SDP text, or why there is none.
using AnswerReply = std::variant<std::string, Error>;

// One outgoing WebRTC attempt that waits for the receiving device's answer.
struct PendingSession {
  Uuid peer;
  runtime::OneshotSender<AnswerReply> reply;
};

// A producer's handle on one service session's outgoing queue. The session owns
// the queue and closes it when it ends.
class ServiceSender {
 public:
  explicit ServiceSender(std::shared_ptr<runtime::Channel<records::ClientMessage>> queue)
      : queue_(std::move(queue)) {}
  // False when the queue is full or closed.
  bool try_send(records::ClientMessage message) { return queue_->try_send(std::move(message)); }

 private:
  std::shared_ptr<runtime::Channel<records::ClientMessage>> queue_;
};

// The tables that the run's tasks share, only ever touched under AgentShared's lock.
struct RunTables {
  std::unordered_map<Uuid, records::DeviceKind> online_device_kinds;
  std::unordered_map<Uuid, PendingSession> pending_sessions;
  std::optional<ServiceSender> service_sender;
};

// The shared state of one run, held by reference count by every task of the run.
struct AgentShared {
  AgentShared(records::Config config, std::filesystem::path state_dir)
      : config(std::move(config)), state_dir(std::move(state_dir)) {}
  AgentShared(const AgentShared&) = delete;
  AgentShared& operator=(const AgentShared&) = delete;

  const records::Config config;
  const std::filesystem::path state_dir;
  // The client of the run's HTTPS calls (the ICE servers).
  const service::HttpClient http = service::build_http_client();
  const std::shared_ptr<SessionPermits> incoming_session_permits = SessionPermits::create(MAX_INCOMING_SESSIONS);

  // One short step on the tables under the lock; `step` must not wait. A step that
  // throws would leave the tables half changed, so it ends the program instead.
  template <class Step>
  auto with_tables(Step&& step) noexcept {
    std::lock_guard lock(mutex_);
    return step(tables_);
  }

 private:
  std::mutex mutex_;
  RunTables tables_;
};

// Queues one message for the current service session without waiting. Throws
// Error("Brisvan is offline") when there is no session, and Error("The signaling
// connection is unavailable") when its queue is full or closed; the message is
// then dropped.
void send_to_service(AgentShared& shared, records::ClientMessage message);

}  // namespace brisvan::run
