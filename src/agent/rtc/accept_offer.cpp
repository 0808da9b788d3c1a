#include "agent/rtc/accept_offer.hpp"

#include "base/error.hpp"
#include "runtime/deadline.hpp"

namespace brisvan::rtc {

namespace asio = boost::asio;
using Duration = std::chrono::steady_clock::duration;

namespace {

// Travels with the data-channel handler: when the peer connection drops the
// handler, nothing can feed the queue any more, and a waiting session hears so.
struct HandoverSender {
  std::shared_ptr<ChannelHandover> queue;
  ~HandoverSender() { queue->close(); }
};

}  // namespace

HandoverReceiver::HandoverReceiver(std::shared_ptr<ChannelHandover> queue) : queue_(std::move(queue)) {}

HandoverReceiver& HandoverReceiver::operator=(HandoverReceiver&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

HandoverReceiver::~HandoverReceiver() { release(); }

void HandoverReceiver::release() noexcept {
  if (!queue_) return;
  queue_->close();
  while (queue_->try_receive()) {
  }
  queue_.reset();
}

asio::awaitable<std::unique_ptr<DataChannelLink>> HandoverReceiver::receive(Duration limit) {
  if (auto ready = queue_->try_receive()) co_return std::move(*ready);
  try {
    co_return co_await runtime::with_deadline(limit, queue_->receive());
  } catch (const runtime::DeadlineElapsed&) {
    // One that arrived as the time ran out still counts.
    if (auto late = queue_->try_receive()) co_return std::move(*late);
    throw;
  } catch (const Error&) {
    if (!queue_->is_closed()) throw;
  }
  throw Error("No data channel from the peer");
}

asio::awaitable<AcceptedOffer> accept_offer(PeerConnection& pc, std::string sdp, LinkLimits limits,
                                            Duration gather_timeout) {
  auto queue = make_channel_handover(co_await asio::this_coro::executor);
  HandoverReceiver channels(queue);
  // Registered before the offer is applied, so no channel can come in unseen.
  std::shared_ptr<HandoverSender> sender(new HandoverSender{queue});
  auto handler = on_data_channel_handler(queue, limits);
  pc.set_data_channel_handler([sender, handler](std::shared_ptr<ChannelHandle> channel) {
    handler(std::move(channel));
  });
  queue.reset();

  SessionDescription offer{SessionDescription::Type::Offer, std::move(sdp)};
  co_await set_remote_description(pc, std::move(offer));
  auto answer = co_await create_answer(pc);
  auto local = co_await apply_local_description(pc, std::move(answer), gather_timeout);
  AcceptedOffer accepted{std::move(channels), std::move(local)};
  co_return accepted;
}

}  // namespace brisvan::rtc
