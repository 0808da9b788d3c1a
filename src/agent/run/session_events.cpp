/*
 * Routes the events of one service session into the run state. `ready` publishes the sender of the
 * session's queue and opens the gate for other events. Device lists replace the online table,
 * offers start permit-bound sessions on their own strands, and the remaining signals settle the
 * outgoing attempts waiting in `pending_sessions`. Table changes go through `with_tables`, since
 * those strands use the same tables.
 */
#include "agent/run/session_events.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <unordered_map>

#include "runtime/runtime.hpp"

namespace brisvan::run {

namespace asio = boost::asio;
using records::ServerEvent;
using records::Signal;

namespace {

// The permit lives in this frame, so it goes back when the task ends, also by an error.
asio::awaitable<void> hold_permit(Permit permit, asio::awaitable<void> task) {
  (void)permit;
  try {
    co_await std::move(task);
  } catch (...) {
    // The sessions log their own failures.
  }
}

// Joins the lambdas into one visitor. None of them is a catch-all, so an event kind added to the
// variant has to be given a case before `dispatch` compiles.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Only a strand directly over `any_io_executor` is recognised and unwrapped; an executor of
// another type is kept as it is.
SessionEvents::SessionEvents(std::shared_ptr<AgentShared> shared,
                             std::shared_ptr<runtime::Channel<records::ClientMessage>> queue,
                             IncomingSessionStarters incoming, asio::any_io_executor executor)
    : shared_(std::move(shared)), queue_(std::move(queue)), incoming_(std::move(incoming)), executor_(std::move(executor)) {
  // Each incoming session gets a strand of its own, not one inside the session's.
  if (auto* strand = executor_.target<asio::strand<asio::any_io_executor>>()) executor_ = strand->get_inner_executor();
}

void SessionEvents::dispatch(ServerEvent event) {
  if (std::holds_alternative<ServerEvent::Ready>(event.value)) {
    on_ready();
    return;
  }
  if (!ready_) return;
  std::visit(Overloaded{
                 [](ServerEvent::Ready&) {},
                 [this](ServerEvent::Devices& e) { on_devices(e); },
                 [this](ServerEvent::Signal& e) { on_signal(std::move(e)); },
                 [](ServerEvent::Activity&) {},
                 [this](ServerEvent::Unavailable& e) { on_unavailable(e); },
             },
             event.value);
}

// A repeated `ready` just replaces the sender with another one on the same queue, so messages
// already queued stay there.
void SessionEvents::on_ready() {
  ready_ = true;
  ServiceSender sender(queue_);
  shared_->with_tables([&](RunTables& tables) { tables.service_sender.emplace(std::move(sender)); });
}

void SessionEvents::on_devices(const ServerEvent::Devices& event) {
  // Built before the lock is taken, so that the lock covers only the swap.
  std::unordered_map<Uuid, records::DeviceKind> online;
  // The list is taken as complete: with A online and B offline, only A remains, and a device
  // missing from the list is gone. For a repeated id the last online entry wins, and an offline
  // entry doesn't remove an earlier online one.
  for (const auto& device : event.devices) {
    if (device.online) online.insert_or_assign(device.id, device.kind);
  }
  shared_->with_tables([&](RunTables& tables) { tables.online_device_kinds.swap(online); });
}

// An offer needs a permit before its starter is called, so with three sessions running a fourth is
// turned away at once. Signals other than the two offer kinds are treated as replies to an attempt
// of this agent.
void SessionEvents::on_signal(ServerEvent::Signal event) {
  if (auto* local = std::get_if<Signal::Local>(&event.signal.value)) {
    auto permit = shared_->incoming_session_permits->try_acquire();
    // Unlike a WebRTC offer below, a local offer without a permit is dropped without a reply.
    if (!permit) return;
    spawn(std::move(*permit), incoming_.lan(shared_, std::move(local->offer), event.from, event.session));
    return;
  }
  if (auto* offer = std::get_if<Signal::Offer>(&event.signal.value)) {
    auto permit = shared_->incoming_session_permits->try_acquire();
    if (!permit) {
      // A full or closed queue makes this send throw; uncaught, the error would leave `dispatch`
      // and end the whole service session over one refused offer.
      try {
        send_to_service(*shared_, {records::ClientMessage::Signal{event.from, event.session, {Signal::Reject{}}}});
      } catch (const Error&) {
        // The offering device then times out on its own.
      }
      return;
    }
    spawn(std::move(*permit), incoming_.webrtc(shared_, std::move(offer->sdp), offer->relay, event.from, event.session));
    return;
  }
  on_reply(event);
}

// Anything but an answer counts as a refusal. The first matching reply takes the entry out of the
// table, so a second one for the same session finds nothing and is ignored.
void SessionEvents::on_reply(const ServerEvent::Signal& event) {
  std::optional<AnswerReply> reply;
  if (auto* answer = std::get_if<Signal::Answer>(&event.signal.value)) {
    reply.emplace(answer->sdp);
  } else {
    reply.emplace(Error("The peer did not accept the connection"));
  }
  shared_->with_tables([&](RunTables& tables) {
    auto found = tables.pending_sessions.find(event.session);
    // A reply from any other device than the one asked is not one.
    if (found == tables.pending_sessions.end() || found->second.peer != event.from) return;
    auto slot = std::move(found->second.reply);
    tables.pending_sessions.erase(found);
    slot.send(std::move(*reply));
  });
}

// Matched by session alone, without the peer check of `on_reply`. The waiting attempt gets an
// error in place of an answer and fails at once, not at its answer timeout.
void SessionEvents::on_unavailable(const ServerEvent::Unavailable& event) {
  Error gone("The receiving device went offline");
  shared_->with_tables([&](RunTables& tables) {
    auto found = tables.pending_sessions.find(event.session);
    if (found == tables.pending_sessions.end()) return;
    auto slot = std::move(found->second.reply);
    tables.pending_sessions.erase(found);
    slot.send(std::move(gone));
  });
}

void SessionEvents::spawn(Permit permit, asio::awaitable<void> task) {
  asio::co_spawn(runtime::new_strand(executor_), hold_permit(std::move(permit), std::move(task)), asio::detached);
}

}  // namespace brisvan::run
