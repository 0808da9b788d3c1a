#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <random>
#include <variant>

#include "agent/records/client_message.hpp"
#include "agent/service/service_link.hpp"
#include "runtime/channel.hpp"

namespace brisvan::run {

// The wait of one round of a service session: the next socket message or the
// next queued message, whichever comes first, the one looked at first drawn at
// random each time. What the other side yields at the same moment is kept for
// the next round, so nothing is lost.
class SessionRound {
 public:
  using Woken = std::variant<service::ServiceMessage, records::ClientMessage>;

  SessionRound(service::ServiceLink& link, runtime::Channel<records::ClientMessage>& queue);

  // Throws runtime::DeadlineElapsed when `idle` passes with neither.
  boost::asio::awaitable<Woken> next(std::chrono::steady_clock::duration idle);

 private:
  service::ServiceLink& link_;
  runtime::Channel<records::ClientMessage>& queue_;
  std::optional<service::ServiceMessage> held_incoming_;
  std::optional<records::ClientMessage> held_outgoing_;
  std::minstd_rand coin_;
};

}  // namespace brisvan::run
