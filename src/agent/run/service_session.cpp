#include "agent/run/service_session.hpp"

#include <boost/asio/this_coro.hpp>

#include "agent/records/client_message_json.hpp"
#include "agent/records/server_event_json.hpp"
#include "agent/run/session_events.hpp"
#include "agent/run/session_round.hpp"
#include "runtime/deadline.hpp"

namespace brisvan::run {

namespace asio = boost::asio;
using service::ServiceMessage;

namespace {

// Whatever ends the session, its queue closes: what is still waiting in it is
// never sent, and later sends through a published sender fail at once.
struct QueueCloser {
  std::shared_ptr<runtime::Channel<records::ClientMessage>> queue;
  ~QueueCloser() { queue->close(); }
};

// The outcome that a socket message ends the session with, if any.
std::optional<SessionOutcome> outcome_of(const ServiceMessage& message) {
  switch (message.kind) {
    case ServiceMessage::Kind::Text:
    case ServiceMessage::Kind::Ping:
    case ServiceMessage::Kind::Pong:
      return std::nullopt;
    case ServiceMessage::Kind::Close:
      if (message.close_code == service::REMOVED_CLOSE_CODE) return SessionOutcome::Removed;
      return SessionOutcome::Reconnect;
    case ServiceMessage::Kind::Binary:
    case ServiceMessage::Kind::Oversized:
    case ServiceMessage::Kind::End:
      return SessionOutcome::Reconnect;
  }
  return SessionOutcome::Reconnect;
}

}  // namespace

asio::awaitable<SessionOutcome> run_service_session(std::shared_ptr<AgentShared> shared, std::string socket_url,
                                                    ServiceSessionSetup setup) {
  auto link = co_await setup.connect(std::move(socket_url));

  // Written without a limit: it waits as long as the socket takes.
  const auto& credentials = shared->config.credentials;
  records::ClientMessage login{records::ClientMessage::Login{credentials.id, credentials.token}};
  co_await link->send_text(records::client_message_to_json(login));

  auto queue = runtime::make_channel<records::ClientMessage>(MESSAGE_QUEUE_CAPACITY);
  QueueCloser closer{queue};
  SessionEvents events(shared, queue, std::move(setup.incoming), co_await asio::this_coro::executor);
  SessionRound round(*link, *queue);

  for (;;) {
    auto woken = co_await round.next(setup.limits.idle_timeout);
    if (auto* outgoing = std::get_if<records::ClientMessage>(&woken)) {
      auto text = records::client_message_to_json(*outgoing);
      auto* raw = link.get();
      co_await runtime::with_deadline(setup.limits.send_timeout, raw->send_text(std::move(text)),
                                      [raw] { raw->abort(); });
      continue;
    }
    auto& message = std::get<ServiceMessage>(woken);
    if (auto outcome = outcome_of(message)) co_return *outcome;
    if (message.kind == ServiceMessage::Kind::Text) events.dispatch(records::parse_server_event(message.text));
  }
}

}  // namespace brisvan::run
