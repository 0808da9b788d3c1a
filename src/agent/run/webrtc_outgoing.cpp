// The WebRTC attempts of an outgoing transfer.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "agent/run/activity_report.hpp"
#include "agent/run/rtc_setup.hpp"
#include "base/error.hpp"
#include "base/uuid.hpp"
#include "runtime/deadline.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/pool_job.hpp"
#include "runtime/runtime.hpp"
#include "transfer/packet_link.hpp"

namespace brisvan::run {

namespace asio = boost::asio;
using records::ClientMessage;
using records::Route;
using records::Signal;

namespace {

// What the stack may take, all told, to answer the calls of one attempt's setup.
constexpr std::chrono::seconds SETUP_STACK_SLACK{10};

// Turns the elapsed deadline into a readable error; other errors of the receive pass through
// unchanged. A refusal is returned as a value, not thrown.
asio::awaitable<AnswerReply> wait_for_answer(runtime::OneshotReceiver<AnswerReply>& slot,
                                             std::chrono::steady_clock::duration limit) {
  bool elapsed = false;
  std::optional<AnswerReply> reply;
  try {
    reply.emplace(co_await runtime::with_deadline(limit, slot.receive()));
  } catch (const runtime::DeadlineElapsed&) {
    elapsed = true;
  }
  if (elapsed) throw Error("The receiving device did not answer");
  co_return std::move(*reply);
}

// Steps of one attempt up to the open channel; `link` holds the channel as soon
// as it exists, so that the caller can drop it whatever happens.
asio::awaitable<void> open_channel(AgentShared& shared, rtc::PeerConnection& pc, const Uuid& target,
                                   const Uuid& session, bool relay, std::chrono::steady_clock::duration open_timeout,
                                   const OutgoingRtc& limits, std::optional<rtc::DataChannelLink>& link) {
  auto offer = co_await rtc::create_offer_channel(pc, limits.link, limits.gather_timeout);
  link.emplace(std::move(offer.link));
  auto [reply_sender, reply] = runtime::make_oneshot<AnswerReply>();
  // In the table before the offer leaves, so that an early answer finds its waiter.
  shared.with_tables([&](RunTables& tables) {
    // `target` is stored so that `on_reply` can ignore an answer from another device. The caller
    // removes the entry again, whether or not this attempt succeeds.
    tables.pending_sessions.insert_or_assign(session, PendingSession{target, std::move(reply_sender)});
  });
  send_to_service(shared, ClientMessage{ClientMessage::Signal{
                              target, session, Signal{Signal::Offer{std::move(offer.sdp), relay}}}});
  AnswerReply answer = co_await wait_for_answer(reply, limits.answer_timeout);
  // A refusal or an offline device becomes an ordinary failure of this attempt, so the caller may
  // still try the relay.
  if (auto* refused = std::get_if<Error>(&answer)) throw *refused;
  rtc::SessionDescription remote{rtc::SessionDescription::Type::Answer, std::move(std::get<std::string>(answer))};
  // The channel can't open before the answer is applied, so the open timeout starts only after
  // this step.
  co_await rtc::set_remote_description(pc, std::move(remote));
  co_await link->wait_open(open_timeout);
}

// Closes pc and lets it go. A stack that does not close in time would hold this
// task in the connection's destructor too, so it is let go on the blocking pool.
asio::awaitable<void> close_and_drop(rtc::PeerConnectionPtr& pc, rtc::CloseLimits limits = {}) {
  bool closed = false;
  try {
    co_await rtc::close_peer_connection(*pc, limits);
    closed = true;
  } catch (...) {
    // Closing is all that is left to do; its error changes nothing.
  }
  if (closed) {
    pc.reset();
    co_return;
  }
  auto* runtime = runtime::Runtime::current();
  if (!runtime) {
    pc.reset();
    co_return;
  }
  runtime::start_job(runtime->blocking_pool().get_executor(), [pc = std::move(pc)]() mutable { pc.reset(); });
}

}  // namespace

asio::awaitable<void> send_over_webrtc(AgentShared& shared, const transfer::Prepared& prepared,
                                       records::Activity& activity, const IceServerSource& ice_servers,
                                       const OutgoingRtc& limits, const transfer::SendLimits& send) {
  const Uuid target = activity.peer;
  const std::vector<records::IceServer> servers = co_await ice_servers(shared);
  const bool turn = has_turn(servers);
  std::vector<bool> relay_flags{false};
  if (turn) relay_flags.push_back(true);

  std::exception_ptr last_error;
  for (bool relay : relay_flags) {
    rtc::PeerConnectionPtr pc = co_await limits.build_peer(servers, relay);
    const Uuid session = Uuid::generate_v4();
    const auto open_timeout = !relay && turn ? limits.first_attempt_open : limits.channel_open;
    std::optional<rtc::DataChannelLink> link;
    std::exception_ptr failure;
    // Each step has its limit; the stack's own replies in between have this one.
    const auto setup_limit = limits.gather_timeout + limits.answer_timeout + open_timeout + SETUP_STACK_SLACK;
    try {
      co_await runtime::with_deadline(setup_limit,
                                      open_channel(shared, *pc, target, session, relay, open_timeout, limits, link));
    } catch (const runtime::DeadlineElapsed&) {
      failure = std::make_exception_ptr(Error("Peer connection timed out"));
    } catch (...) {
      failure = std::current_exception();
    }
    // A late answer then finds no waiter.
    shared.with_tables([&](RunTables& tables) { tables.pending_sessions.erase(session); });
    if (failure) {
      link.reset();
      co_await close_and_drop(pc);
      last_error = failure;
      continue;
    }

    const Route route = co_await rtc::selected_route(*pc);
    std::exception_ptr result;
    try {
      co_await send_and_report(shared, *link, prepared, activity, route, send);
    } catch (...) {
      result = std::current_exception();
    }
    // Nothing drains towards a peer that stopped taking data, nor towards one that
    // confirmed the transfer: after its `complete` nothing of ours is owed to it.
    rtc::CloseLimits close;
    if (!result || find_cause<transfer::PeerStalled>(result)) close.drain_timeout = {};
    link.reset();
    co_await close_and_drop(pc, close);
    if (result) std::rethrow_exception(result);
    co_return;
  }
  std::rethrow_exception(last_error);
}

}  // namespace brisvan::run
