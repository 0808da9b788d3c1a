#include "agent/rtc/peer_connection.hpp"

#include <algorithm>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/rtc/peer_connection_impl.hpp"
#include "agent/rtc/stack_factories.hpp"
#include "agent/rtc/stats.hpp"
#include "api/create_peerconnection_factory.h"
#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "base/error.hpp"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"
#include "runtime/deadline.hpp"

namespace brisvan::rtc {

namespace asio = boost::asio;
using detail::StackReply;
using detail::WebrtcChannel;
using Duration = std::chrono::steady_clock::duration;

PeerConnection::PeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PeerConnection::~PeerConnection() = default;

void PeerConnection::set_data_channel_handler(std::function<void(std::shared_ptr<ChannelHandle>)> handler) {
  std::lock_guard lock(impl_->mutex);
  // Replacing the handler also destroys what the old one captured, and this happens while the
  // mutex is held.
  impl_->handler = std::move(handler);
}

// ---- stack observers

namespace {

PeerConnection::Impl& impl_of(PeerConnection& pc) { return detail::PeerConnectionAccess::impl(pc); }

Error stack_error(const webrtc::RTCError& error) {
  std::string message = error.message();
  // The stack may give an error without text; the name of its type then stands in, so the Error is
  // not blank.
  if (message.empty()) message = webrtc::ToString(error.type());
  return Error(std::move(message));
}

webrtc::SdpType sdp_type(SessionDescription::Type type) {
  return type == SessionDescription::Type::Offer ? webrtc::SdpType::kOffer : webrtc::SdpType::kAnswer;
}

std::unique_ptr<webrtc::SessionDescriptionInterface> parse_description(const SessionDescription& description) {
  webrtc::SdpParseError error;
  auto parsed = webrtc::CreateSessionDescription(sdp_type(description.type), description.sdp, &error);
  if (!parsed) {
    std::string message = "Failed to parse SessionDescription. " + error.line + " " + error.description;
    throw Error(std::move(message));
  }
  return parsed;
}

class CreateDescriptionObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit CreateDescriptionObserver(StackReply<SessionDescription> reply) : reply_(std::move(reply)) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    // The stack passes ownership with the raw pointer, so it is wrapped before anything else can
    // fail.
    std::unique_ptr<webrtc::SessionDescriptionInterface> owned(desc);
    SessionDescription out;
    out.type = owned->GetType() == webrtc::SdpType::kOffer ? SessionDescription::Type::Offer
                                                            : SessionDescription::Type::Answer;
    owned->ToString(&out.sdp);
    reply_.set_value(std::move(out));
  }
  void OnFailure(webrtc::RTCError error) override { reply_.set_error(std::make_exception_ptr(stack_error(error))); }

 private:
  StackReply<SessionDescription> reply_;
};

// Both description observers end the same way: done, or the stack's error.
void settle(StackReply<bool>& reply, const webrtc::RTCError& error) {
  if (error.ok()) {
    reply.set_value(true);
  } else {
    reply.set_error(std::make_exception_ptr(stack_error(error)));
  }
}

class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  explicit SetLocalObserver(StackReply<bool> reply) : reply_(std::move(reply)) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { settle(reply_, error); }

 private:
  StackReply<bool> reply_;
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  explicit SetRemoteObserver(StackReply<bool> reply) : reply_(std::move(reply)) {}
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { settle(reply_, error); }

 private:
  StackReply<bool> reply_;
};

using Report = ::rtc::scoped_refptr<const webrtc::RTCStatsReport>;

class StatsObserver : public webrtc::RTCStatsCollectorCallback {
 public:
  explicit StatsObserver(StackReply<Report> reply) : reply_(std::move(reply)) {}
  void OnStatsDelivered(const Report& report) override { reply_.set_value(report); }

 private:
  StackReply<Report> reply_;
};

// Posts fn(reply) to the signaling thread; the caller awaits what fn, or an
// observer it hands the reply to, sets there. None when the thread has shut
// down with the connection's stack. Not a coroutine: g++ 12 miscompiles such a
// lambda (move-only captures) passed by value into one, and the stack crashes.
template <class T, class F>
std::optional<StackReply<T>> try_post_to_stack(PeerConnection::Impl& impl, F fn) {
  StackReply<T> reply;
  // The task and the caller hold copies of one reply, which is how the result gets back. When post
  // refuses the task, fn never runs and nobody may wait on the reply.
  if (!impl.signaling->post([fn = std::move(fn), reply]() mutable { fn(reply); })) return std::nullopt;
  return reply;
}

// The same, where a stack that is gone is an error.
template <class T, class F>
StackReply<T> post_to_stack(PeerConnection::Impl& impl, F fn) {
  auto reply = try_post_to_stack<T>(impl, std::move(fn));
  if (!reply) throw Error("The peer connection is gone");
  return std::move(*reply);
}

void init_stack_once() {
  static std::once_flag once;
  // Logging and SSL are set up for the whole process. A second builder arriving meanwhile blocks
  // here until the first has finished, so it cannot go on with SSL half ready.
  std::call_once(once, [] {
    ::rtc::LogMessage::LogToDebug(::rtc::LS_WARNING);
    ::rtc::LogMessage::LogTimestamps(false);
    ::rtc::InitializeSSL();
  });
}

}  // namespace

// ---- building

std::vector<records::IceServer> filter_ice_servers(std::vector<records::IceServer> servers, bool allow_relay) {
  if (allow_relay) return servers;
  std::vector<records::IceServer> kept;
  for (auto& server : servers) {
    // One URL of another kind drops the whole server: a server listing both a "stun:" and a
    // "turn:" URL is not kept. The match is exact, so "stuns:" and "STUN:" fail too, while a
    // server with no URLs passes.
    bool all_stun = true;
    for (const auto& url : server.urls) {
      if (url.size() < 5 || url.compare(0, 5, "stun:") != 0) {
        all_stun = false;
        break;
      }
    }
    if (all_stun) kept.push_back(std::move(server));
  }
  return kept;
}

asio::awaitable<PeerConnectionPtr> build_peer_connection(std::vector<records::IceServer> servers, bool allow_relay) {
  init_stack_once();
  auto kept = filter_ice_servers(std::move(servers), allow_relay);

  auto impl = std::make_unique<PeerConnection::Impl>();
  impl->network = ::rtc::Thread::CreateWithSocketServer();
  impl->worker = ::rtc::Thread::Create();
  impl->signaling_thread = ::rtc::Thread::Create();
  impl->network->SetName("rtc-network", nullptr);
  impl->worker->SetName("rtc-worker", nullptr);
  impl->signaling_thread->SetName("rtc-signaling", nullptr);
  if (!impl->network->Start() || !impl->worker->Start() || !impl->signaling_thread->Start()) {
    throw Error("Could not start the WebRTC threads");
  }
  impl->signaling = std::make_shared<detail::SignalingThread>(impl->signaling_thread.get());

  webrtc::PeerConnectionFactoryDependencies deps;
  deps.network_thread = impl->network.get();
  deps.worker_thread = impl->worker.get();
  deps.signaling_thread = impl->signaling_thread.get();
  deps.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory();
  deps.packet_socket_factory = make_packet_socket_factory(impl->network.get());
  deps.sctp_factory = make_sctp_transport_factory(impl->network.get());
  impl->factory = webrtc::CreateModularPeerConnectionFactory(std::move(deps));
  if (!impl->factory) throw Error("Could not create the WebRTC peer connection factory");

  webrtc::PeerConnectionFactoryInterface::Options options;
  options.network_ignore_mask = 0;  // loopback host candidates too
  impl->factory->SetOptions(options);

  webrtc::PeerConnectionInterface::RTCConfiguration config;
  for (auto& server : kept) {
    webrtc::PeerConnectionInterface::IceServer s;
    s.urls = std::move(server.urls);
    s.username = std::move(server.username);
    s.password = std::move(server.credential);
    config.servers.push_back(std::move(s));
  }
  config.ice_candidate_pool_size = 0;

  webrtc::PeerConnectionDependencies pc_deps(impl.get());
  auto result = impl->factory->CreatePeerConnectionOrError(config, std::move(pc_deps));
  if (!result.ok()) throw stack_error(result.error());
  impl->pc = result.MoveValue();
  co_return std::make_shared<PeerConnection>(std::move(impl));
}

// ---- descriptions and the offer's channel

namespace {

asio::awaitable<SessionDescription> create_description(PeerConnection& pc, bool offer) {
  auto& impl = impl_of(pc);
  // The task captures its own reference to the connection, so the stack object stays alive until
  // the task has run, even if the awaiting coroutine is gone by then.
  auto created = post_to_stack<SessionDescription>(
      impl, [pc = impl.pc, offer](const StackReply<SessionDescription>& reply) {
        // The local reference ends with this task; the stack keeps its own until it has reported
        // success or failure.
        auto observer = ::rtc::make_ref_counted<CreateDescriptionObserver>(reply);
        webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
        if (offer) {
          pc->CreateOffer(observer.get(), options);
        } else {
          pc->CreateAnswer(observer.get(), options);
        }
      });
  co_return co_await created.get();
}

}  // namespace

// The coroutine keeps only a reference to pc, so the caller must keep the connection alive until
// the awaitable has finished. The same holds for the other operations here.
asio::awaitable<SessionDescription> create_offer(PeerConnection& pc) { return create_description(pc, true); }
asio::awaitable<SessionDescription> create_answer(PeerConnection& pc) { return create_description(pc, false); }

asio::awaitable<void> set_remote_description(PeerConnection& pc, SessionDescription description) {
  auto& impl = impl_of(pc);
  auto applied = post_to_stack<bool>(
      impl, [pc = impl.pc, parsed = parse_description(description)](const StackReply<bool>& reply) mutable {
        pc->SetRemoteDescription(std::move(parsed), ::rtc::make_ref_counted<SetRemoteObserver>(reply));
      });
  co_await applied.get();
}

asio::awaitable<std::string> apply_local_description(PeerConnection& pc, SessionDescription description,
                                                     Duration gather_timeout) {
  auto& impl = impl_of(pc);
  auto parsed = parse_description(description);

  StackReply<bool> gathered;
  // Armed before the description is applied, because applying it starts the gathering, which could
  // otherwise finish before there was a waiter to tell.
  int waiter = impl.arm_gathering([gathered] { gathered.set_value(true); });
  // Removes the waiter on every way out: success, a refused description, an elapsed deadline or a
  // coroutine destroyed while waiting.
  struct Disarm {
    PeerConnection::Impl& impl;
    int id;
    ~Disarm() { impl.disarm_gathering(id); }
  } disarm{impl, waiter};

  auto applied = post_to_stack<bool>(
      impl, [pc = impl.pc, parsed = std::move(parsed)](const StackReply<bool>& reply) mutable {
        pc->SetLocalDescription(std::move(parsed), ::rtc::make_ref_counted<SetLocalObserver>(reply));
      });
  // A description the stack refuses throws here, before any time is spent waiting for candidates.
  co_await applied.get();

  try {
    co_await runtime::with_deadline(gather_timeout, gathered.get());
  } catch (const runtime::DeadlineElapsed&) {
    // Go on with the candidates found so far.
  }

  // The description is read back from the connection, because the text passed in lacks the
  // candidates gathered since. The connection owns the object behind the pointer, so it is turned
  // into text within the task and only the string leaves the thread.
  auto local = post_to_stack<std::optional<std::string>>(
      impl, [pc = impl.pc](const StackReply<std::optional<std::string>>& reply) {
        const webrtc::SessionDescriptionInterface* desc = pc->local_description();
        if (!desc) {
          reply.set_value(std::nullopt);
          return;
        }
        std::string text;
        desc->ToString(&text);
        reply.set_value(std::move(text));
      });
  auto sdp = co_await local.get();
  // An empty optional means the task ran but the connection had no local description, unlike an
  // error set by the stack.
  if (!sdp) throw Error("Missing local peer description");
  co_return std::move(*sdp);
}

asio::awaitable<OfferChannel> create_offer_channel(PeerConnection& pc, LinkLimits limits, Duration gather_timeout) {
  auto& impl = impl_of(pc);
  // The data channel must exist before the offer is created; otherwise the offer would have no
  // data section and the peer could not open one from it.
  auto made = post_to_stack<std::shared_ptr<WebrtcChannel>>(
      impl, [&impl](const StackReply<std::shared_ptr<WebrtcChannel>>& reply) {
        webrtc::DataChannelInit init;
        auto result = impl.pc->CreateDataChannelOrError(std::string(DATA_CHANNEL_LABEL), &init);
        if (!result.ok()) {
          reply.set_error(std::make_exception_ptr(stack_error(result.error())));
          return;
        }
        auto ch = std::make_shared<WebrtcChannel>(result.MoveValue(), impl.signaling);
        ch->attach();
        // Recorded in the same task that creates it, so by the time the caller has the channel,
        // close_peer_connection can find it too.
        impl.add_channel(ch);
        reply.set_value(std::move(ch));
      });
  auto channel = co_await made.get();
  // The link's callbacks are in place before the local description is applied, so the open event
  // cannot be missed.
  DataChannelLink link = wrap_data_channel(channel, limits);
  auto offer = co_await create_offer(pc);
  auto sdp = co_await apply_local_description(pc, std::move(offer), gather_timeout);
  co_return OfferChannel{std::move(link), std::move(sdp)};
}

// ---- statistics

namespace {

// The stack's statistics; null when it gives none in time.
asio::awaitable<Report> stats_report(PeerConnection& pc, Duration timeout) {
  auto& impl = impl_of(pc);
  auto delivered = try_post_to_stack<Report>(impl, [pc = impl.pc](const StackReply<Report>& reply) {
    pc->GetStats(::rtc::make_ref_counted<StatsObserver>(reply).get());
  });
  // During shutdown a stack that is already gone is an ordinary case, so it gives a null report
  // instead of an error.
  if (!delivered) co_return Report{};
  Report report;
  try {
    // Statistics are best effort: an elapsed deadline and a failure in the stack both end as a
    // null report, and callers test for null only.
    report = co_await runtime::with_deadline(timeout, delivered->get());
  } catch (const std::exception&) {
  }
  co_return report;
}

}  // namespace

asio::awaitable<std::optional<CandidatePair>> selected_candidate_pair(PeerConnection& pc, Duration stats_timeout) {
  auto report = co_await stats_report(pc, stats_timeout);
  if (!report) co_return std::nullopt;
  co_return pair_from_report(*report);
}

asio::awaitable<records::Route> selected_route(PeerConnection& pc, Duration stats_timeout) {
  // Without a report the pair is an empty optional, and route_of_pair is given that as it stands.
  co_return route_of_pair(co_await selected_candidate_pair(pc, stats_timeout));
}

// ---- closing

namespace {

asio::awaitable<void> sleep_for(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The state is checked before each wait, so a channel that has already closed returns at once and
// a wake-up for another change does no harm.
asio::awaitable<void> wait_closed(WebrtcChannel& ch) {
  while (!ch.is_closed()) co_await ch.state_changed()->wait();
}

// The transport still holds what the channels handed on. Closing the connection
// aborts it, and closing a channel discards what is not yet on the wire, so
// first wait (until deadline) for this side to stop sending, then close the
// channels gracefully: such a close completes only once the peer has
// everything sent before it.
asio::awaitable<void> drain_open_channels(PeerConnection& pc, const std::vector<std::shared_ptr<WebrtcChannel>>& open,
                                          std::chrono::steady_clock::time_point deadline, const CloseLimits& limits) {
  std::optional<std::uint64_t> last;
  std::chrono::steady_clock::time_point last_change{};
  for (auto& ch : open) last_change = std::max(last_change, ch->last_send());
  while (std::chrono::steady_clock::now() < deadline) {
    // The drain's own deadline bounds its statistics too.
    auto report = co_await stats_report(
        pc, std::min<Duration>(limits.stats_timeout, deadline - std::chrono::steady_clock::now()));
    if (!report) break;
    auto progress = send_progress(*report);
    auto now = std::chrono::steady_clock::now();
    auto quiet = std::max<Duration>(limits.quiet_period, std::chrono::duration_cast<Duration>(std::chrono::duration<double>(
                                                             4 * progress.round_trip_seconds)));
    if (last && *last != progress.bytes_sent) last_change = now;
    last = progress.bytes_sent;
    if (now - last_change >= quiet) break;
    co_await sleep_for(limits.poll_interval);
  }
  for (auto& ch : open) ch->close();
  for (auto& ch : open) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) break;
    try {
      co_await runtime::with_deadline(left, wait_closed(*ch));
    } catch (const runtime::DeadlineElapsed&) {
      break;
    }
  }
}

}  // namespace

asio::awaitable<void> close_peer_connection(PeerConnection& pc, CloseLimits limits) {
  auto& impl = impl_of(pc);
  auto channels = impl.channels_snapshot();
  // A message callback held on a full queue must let the signaling thread go.
  for (auto& ch : channels) ch->stop_delivery();

  std::vector<std::shared_ptr<WebrtcChannel>> open;
  for (auto& ch : channels) {
    if (ch->is_open()) open.push_back(ch);
  }
  auto deadline = std::chrono::steady_clock::now() + limits.drain_timeout;
  if (!open.empty()) co_await drain_open_channels(pc, open, deadline, limits);
  auto closed = try_post_to_stack<bool>(impl, [pc = impl.pc](const StackReply<bool>& reply) {
    pc->Close();
    reply.set_value(true);
  });
  if (!closed) co_return;
  bool elapsed = false;
  try {
    co_await runtime::with_deadline(limits.stack_timeout, closed->get());
  } catch (const runtime::DeadlineElapsed&) {
    elapsed = true;
  }
  if (elapsed) throw Error("The WebRTC stack did not close the connection");
}

}  // namespace brisvan::rtc
