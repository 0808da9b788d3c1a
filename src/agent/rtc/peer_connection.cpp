#include "agent/rtc/peer_connection.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/rtc/peer_connection_impl.hpp"
#include "api/create_peerconnection_factory.h"
#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/stats/rtcstats_objects.h"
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

// ---- PeerConnection::Impl

PeerConnection::Impl::~Impl() {
  for (auto& ch : channels_snapshot()) ch->stop_delivery();
  if (signaling_thread) {
    signaling_thread->BlockingCall([&] {
      if (pc) pc->Close();
      std::vector<std::shared_ptr<WebrtcChannel>> all;
      {
        std::lock_guard lock(mutex);
        all.swap(channels);
        handler = nullptr;
      }
      for (auto& ch : all) ch->detach();
      pc = nullptr;
      factory = nullptr;
    });
  }
  if (signaling) signaling->shut_down();
  if (network) network->Stop();
  if (worker) worker->Stop();
  if (signaling_thread) signaling_thread->Stop();
}

std::vector<std::shared_ptr<WebrtcChannel>> PeerConnection::Impl::channels_snapshot() {
  std::lock_guard lock(mutex);
  return channels;
}

void PeerConnection::Impl::add_channel(std::shared_ptr<WebrtcChannel> ch) {
  std::lock_guard lock(mutex);
  channels.push_back(std::move(ch));
}

int PeerConnection::Impl::arm_gathering(std::function<void()> fire) {
  std::unique_lock lock(mutex);
  if (gathering_complete) {
    lock.unlock();
    fire();
    return -1;
  }
  int id = next_waiter++;
  gathering_waiters.emplace(id, std::move(fire));
  return id;
}

void PeerConnection::Impl::disarm_gathering(int id) {
  std::lock_guard lock(mutex);
  gathering_waiters.erase(id);
}

void PeerConnection::Impl::OnDataChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> data_channel) {
  auto ch = std::make_shared<WebrtcChannel>(std::move(data_channel), signaling);
  ch->attach();
  std::function<void(std::shared_ptr<ChannelHandle>)> h;
  {
    std::lock_guard lock(mutex);
    channels.push_back(ch);
    h = handler;
  }
  if (h) h(ch);
}

void PeerConnection::Impl::OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) {
  if (state != webrtc::PeerConnectionInterface::kIceGatheringComplete) return;
  std::map<int, std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex);
    gathering_complete = true;
    waiters.swap(gathering_waiters);
  }
  for (auto& [id, fire] : waiters) fire();
}

PeerConnection::PeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PeerConnection::~PeerConnection() = default;

void PeerConnection::set_data_channel_handler(std::function<void(std::shared_ptr<ChannelHandle>)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

// ---- stack observers

namespace {

Error stack_error(const webrtc::RTCError& error) {
  std::string message = error.message();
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

std::optional<CandidateInfo> candidate_from_stats(const webrtc::RTCStatsReport& report, const std::string& id) {
  const webrtc::RTCStats* stats = report.Get(id);
  if (!stats) return std::nullopt;
  // Only the concrete local/remote types may be cast to; the base type check aborts.
  const webrtc::RTCIceCandidateStats* candidate = nullptr;
  if (std::strcmp(stats->type(), webrtc::RTCLocalIceCandidateStats::kType) == 0) {
    candidate = &stats->cast_to<webrtc::RTCLocalIceCandidateStats>();
  } else if (std::strcmp(stats->type(), webrtc::RTCRemoteIceCandidateStats::kType) == 0) {
    candidate = &stats->cast_to<webrtc::RTCRemoteIceCandidateStats>();
  } else {
    return std::nullopt;
  }
  CandidateInfo info;
  std::string type = candidate->candidate_type.is_defined() ? *candidate->candidate_type : "";
  if (type == webrtc::RTCIceCandidateType::kRelay) {
    info.type = CandidateType::Relay;
  } else if (type == webrtc::RTCIceCandidateType::kSrflx) {
    info.type = CandidateType::ServerReflexive;
  } else if (type == webrtc::RTCIceCandidateType::kPrflx) {
    info.type = CandidateType::PeerReflexive;
  } else {
    info.type = CandidateType::Host;
  }
  if (candidate->address.is_defined()) {
    info.address = *candidate->address;
  } else if (candidate->ip.is_defined()) {
    info.address = *candidate->ip;
  }
  return info;
}

std::optional<CandidatePair> pair_from_report(const webrtc::RTCStatsReport& report) {
  for (const auto* transport : report.GetStatsOfType<webrtc::RTCTransportStats>()) {
    if (!transport->selected_candidate_pair_id.is_defined()) continue;
    const webrtc::RTCStats* stats = report.Get(*transport->selected_candidate_pair_id);
    if (!stats || std::strcmp(stats->type(), webrtc::RTCIceCandidatePairStats::kType) != 0) continue;
    const auto& pair = stats->cast_to<webrtc::RTCIceCandidatePairStats>();
    if (!pair.local_candidate_id.is_defined() || !pair.remote_candidate_id.is_defined()) continue;
    auto local = candidate_from_stats(report, *pair.local_candidate_id);
    auto remote = candidate_from_stats(report, *pair.remote_candidate_id);
    if (local && remote) return CandidatePair{std::move(*local), std::move(*remote)};
  }
  return std::nullopt;
}

using Report = ::rtc::scoped_refptr<const webrtc::RTCStatsReport>;

class StatsObserver : public webrtc::RTCStatsCollectorCallback {
 public:
  explicit StatsObserver(StackReply<Report> reply) : reply_(std::move(reply)) {}
  void OnStatsDelivered(const Report& report) override { reply_.set_value(report); }

 private:
  StackReply<Report> reply_;
};

std::exception_ptr stack_gone() { return std::make_exception_ptr(Error("The peer connection is gone")); }

void init_stack_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::rtc::LogMessage::LogToDebug(::rtc::LS_WARNING);
    ::rtc::LogMessage::LogTimestamps(false);
    ::rtc::InitializeSSL();
  });
}

}  // namespace

// ---- operations

std::vector<records::IceServer> filter_ice_servers(std::vector<records::IceServer> servers, bool allow_relay) {
  if (allow_relay) return servers;
  std::vector<records::IceServer> kept;
  for (auto& server : servers) {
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

namespace {

asio::awaitable<SessionDescription> create_description(PeerConnection& pc, bool offer) {
  auto& impl = pc.impl();
  StackReply<SessionDescription> reply(co_await asio::this_coro::executor);
  auto observer = ::rtc::make_ref_counted<CreateDescriptionObserver>(reply);
  if (!impl.signaling->post([pc = impl.pc, observer, offer] {
        webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
        if (offer) {
          pc->CreateOffer(observer.get(), options);
        } else {
          pc->CreateAnswer(observer.get(), options);
        }
      })) {
    std::rethrow_exception(stack_gone());
  }
  co_return co_await reply.get();
}

}  // namespace

asio::awaitable<SessionDescription> create_offer(PeerConnection& pc) { return create_description(pc, true); }
asio::awaitable<SessionDescription> create_answer(PeerConnection& pc) { return create_description(pc, false); }

asio::awaitable<void> set_remote_description(PeerConnection& pc, SessionDescription description) {
  auto& impl = pc.impl();
  auto parsed = parse_description(description);
  StackReply<bool> reply(co_await asio::this_coro::executor);
  auto observer = ::rtc::make_ref_counted<SetRemoteObserver>(reply);
  if (!impl.signaling->post([pc = impl.pc, observer, parsed = std::move(parsed)]() mutable {
        pc->SetRemoteDescription(std::move(parsed), observer);
      })) {
    std::rethrow_exception(stack_gone());
  }
  co_await reply.get();
}

asio::awaitable<std::string> apply_local_description(PeerConnection& pc, SessionDescription description,
                                                     Duration gather_timeout) {
  auto& impl = pc.impl();
  auto ex = co_await asio::this_coro::executor;
  auto parsed = parse_description(description);

  StackReply<bool> gathered(ex);
  int waiter = impl.arm_gathering([gathered] { gathered.set_value(true); });
  struct Disarm {
    PeerConnection::Impl& impl;
    int id;
    ~Disarm() { impl.disarm_gathering(id); }
  } disarm{impl, waiter};

  StackReply<bool> applied(ex);
  auto observer = ::rtc::make_ref_counted<SetLocalObserver>(applied);
  if (!impl.signaling->post([pc = impl.pc, observer, parsed = std::move(parsed)]() mutable {
        pc->SetLocalDescription(std::move(parsed), observer);
      })) {
    std::rethrow_exception(stack_gone());
  }
  co_await applied.get();

  try {
    co_await runtime::with_deadline(gather_timeout, gathered.get());
  } catch (const runtime::DeadlineElapsed&) {
    // Go on with the candidates found so far.
  }

  StackReply<std::optional<std::string>> local(ex);
  if (!impl.signaling->post([pc = impl.pc, local] {
        const webrtc::SessionDescriptionInterface* desc = pc->local_description();
        if (!desc) {
          local.set_value(std::nullopt);
          return;
        }
        std::string sdp;
        desc->ToString(&sdp);
        local.set_value(std::move(sdp));
      })) {
    std::rethrow_exception(stack_gone());
  }
  auto sdp = co_await local.get();
  if (!sdp) throw Error("Missing local peer description");
  co_return std::move(*sdp);
}

asio::awaitable<OfferChannel> create_offer_channel(PeerConnection& pc, LinkLimits limits, Duration gather_timeout) {
  auto& impl = pc.impl();
  StackReply<std::shared_ptr<WebrtcChannel>> made(co_await asio::this_coro::executor);
  if (!impl.signaling->post([&impl, made] {
        webrtc::DataChannelInit init;
        auto result = impl.pc->CreateDataChannelOrError(std::string(DATA_CHANNEL_LABEL), &init);
        if (!result.ok()) {
          made.set_error(std::make_exception_ptr(stack_error(result.error())));
          return;
        }
        auto ch = std::make_shared<WebrtcChannel>(result.MoveValue(), impl.signaling);
        ch->attach();
        impl.add_channel(ch);
        made.set_value(std::move(ch));
      })) {
    std::rethrow_exception(stack_gone());
  }
  auto channel = co_await made.get();
  DataChannelLink link = wrap_data_channel(channel, limits);
  auto offer = co_await create_offer(pc);
  auto sdp = co_await apply_local_description(pc, std::move(offer), gather_timeout);
  co_return OfferChannel{std::move(link), std::move(sdp)};
}

namespace {

// The stack's statistics; null when it gives none in time.
asio::awaitable<Report> stats_report(PeerConnection& pc) {
  auto& impl = pc.impl();
  StackReply<Report> reply(co_await asio::this_coro::executor);
  auto observer = ::rtc::make_ref_counted<StatsObserver>(reply);
  if (!impl.signaling->post([pc = impl.pc, observer] { pc->GetStats(observer.get()); })) co_return Report{};
  Report report;
  try {
    report = co_await runtime::with_deadline(std::chrono::seconds(5), reply.get());
  } catch (const std::exception&) {
  }
  co_return report;
}

struct SendProgress {
  std::uint64_t bytes_sent = 0;
  double round_trip_seconds = 0;
};

SendProgress send_progress(const webrtc::RTCStatsReport& report) {
  SendProgress out;
  for (const auto* transport : report.GetStatsOfType<webrtc::RTCTransportStats>()) {
    if (transport->bytes_sent.is_defined()) out.bytes_sent += *transport->bytes_sent;
    if (!transport->selected_candidate_pair_id.is_defined()) continue;
    const webrtc::RTCStats* stats = report.Get(*transport->selected_candidate_pair_id);
    if (!stats || std::strcmp(stats->type(), webrtc::RTCIceCandidatePairStats::kType) != 0) continue;
    const auto& pair = stats->cast_to<webrtc::RTCIceCandidatePairStats>();
    if (pair.current_round_trip_time.is_defined()) out.round_trip_seconds = *pair.current_round_trip_time;
  }
  return out;
}

asio::awaitable<void> sleep_for(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<std::optional<CandidatePair>> selected_candidate_pair(PeerConnection& pc) {
  auto report = co_await stats_report(pc);
  if (!report) co_return std::nullopt;
  co_return pair_from_report(*report);
}

asio::awaitable<records::Route> selected_route(PeerConnection& pc) {
  co_return route_of_pair(co_await selected_candidate_pair(pc));
}

namespace {

asio::awaitable<void> wait_closed(WebrtcChannel& ch) {
  while (!ch.is_closed()) co_await ch.state_changed()->wait();
}

}  // namespace

asio::awaitable<void> close_peer_connection(PeerConnection& pc, Duration drain_timeout) {
  auto& impl = pc.impl();
  auto channels = impl.channels_snapshot();
  // A message callback held on a full queue must let the signaling thread go.
  for (auto& ch : channels) ch->stop_delivery();

  std::vector<std::shared_ptr<WebrtcChannel>> open;
  for (auto& ch : channels) {
    if (ch->is_open()) open.push_back(ch);
  }
  auto deadline = std::chrono::steady_clock::now() + drain_timeout;
  if (!open.empty()) {
    // The transport still holds what the channel handed on. Closing the
    // connection aborts it, and closing a channel discards what is not yet on
    // the wire, so first wait until this side has stopped sending.
    // Quiet must outlast a retransmission timeout (at least about a second
    // here) and the stack's caching of its statistics.
    std::optional<std::uint64_t> last;
    std::chrono::steady_clock::time_point last_change{};
    for (auto& ch : open) last_change = std::max(last_change, ch->last_send());
    while (std::chrono::steady_clock::now() < deadline) {
      auto report = co_await stats_report(pc);
      if (!report) break;
      auto progress = send_progress(*report);
      auto now = std::chrono::steady_clock::now();
      auto quiet = std::max<Duration>(std::chrono::milliseconds(1500),
                                      std::chrono::duration_cast<Duration>(
                                          std::chrono::duration<double>(4 * progress.round_trip_seconds)));
      if (last && *last != progress.bytes_sent) last_change = now;
      last = progress.bytes_sent;
      if (now - last_change >= quiet) break;
      co_await sleep_for(std::chrono::milliseconds(40));
    }
    // A graceful channel close completes only once the peer has everything sent before it.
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
  StackReply<bool> closed(co_await asio::this_coro::executor);
  if (!impl.signaling->post([pc = impl.pc, closed] {
        pc->Close();
        closed.set_value(true);
      })) {
    co_return;
  }
  co_await closed.get();
}

}  // namespace brisvan::rtc
