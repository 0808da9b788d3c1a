/*
 * Tears down one connection's stack, keeps the list of its data channels and tells waiters when
 * ICE gathering is complete. Stack callbacks and outside callers meet in the fields under `mutex`.
 * Callbacks are copied or moved out under that lock and run after its release, so they may call
 * back in here.
 */
#include "agent/rtc/peer_connection_impl.hpp"

namespace brisvan::rtc {

using detail::WebrtcChannel;

PeerConnection::Impl::~Impl() {
  // A message callback blocked on a full queue holds the signaling thread, and the BlockingCall
  // below could then wait forever.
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
  // From here on, channel handles that outlive the connection get false from post and call instead
  // of reaching a stopped thread.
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
  // Flag and map share one lock, so a waiter either sees the flag or is in the map when
  // OnIceGatheringChange swaps it.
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

}  // namespace brisvan::rtc
