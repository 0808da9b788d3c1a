/*
 * Holds what one service session keeps between its events. `dispatch` is the only way in after
 * construction and doesn't suspend, so a single calling coroutine handles events strictly one
 * after the other.
 */
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "agent/records/client_message.hpp"
#include "agent/records/server_event.hpp"
#include "agent/run/run_state.hpp"
#include "agent/run/service_session.hpp"
#include "runtime/channel.hpp"

namespace brisvan::run {

// Dispatches one session's service events into the run state. Nothing before the
// first `ready` has any effect.
class SessionEvents {
 public:
  SessionEvents(std::shared_ptr<AgentShared> shared, std::shared_ptr<runtime::Channel<records::ClientMessage>> queue,
                IncomingSessionStarters incoming, boost::asio::any_io_executor executor);

  void dispatch(records::ServerEvent event);

 private:
  void on_ready();
  void on_devices(const records::ServerEvent::Devices& event);
  void on_signal(records::ServerEvent::Signal event);
  void on_reply(const records::ServerEvent::Signal& event);
  void on_unavailable(const records::ServerEvent::Unavailable& event);
  // Returns at once; `permit` stays taken until `task` has ended.
  void spawn(Permit permit, boost::asio::awaitable<void> task);

  std::shared_ptr<AgentShared> shared_;
  // The queue that the session loop drains; the sender published at `ready` shares it.
  std::shared_ptr<runtime::Channel<records::ClientMessage>> queue_;
  IncomingSessionStarters incoming_;
  // Base for the new strands, not the session's own strand.
  boost::asio::any_io_executor executor_;
  // Never goes back to false, so every new connection needs a new object.
  bool ready_ = false;
};

}  // namespace brisvan::run
