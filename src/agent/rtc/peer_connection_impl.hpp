#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/rtc/peer_connection.hpp"
#include "agent/rtc/stack_reply.hpp"
#include "agent/rtc/stack_thread.hpp"
#include "agent/rtc/webrtc_channel.hpp"
#include "api/peer_connection_interface.h"

namespace brisvan::rtc {

struct PeerConnection::Impl : public webrtc::PeerConnectionObserver {
  ~Impl() override;

  std::vector<std::shared_ptr<detail::WebrtcChannel>> channels_snapshot();
  void add_channel(std::shared_ptr<detail::WebrtcChannel> ch);
  // Calls fire once gathering is complete (at once if it already is); returns an id for disarm.
  int arm_gathering(std::function<void()> fire);
  void disarm_gathering(int id);

  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> data_channel) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}

  std::unique_ptr<::rtc::Thread> network;
  std::unique_ptr<::rtc::Thread> worker;
  std::unique_ptr<::rtc::Thread> signaling_thread;
  std::shared_ptr<detail::SignalingThread> signaling;
  ::rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
  ::rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;

  std::mutex mutex;
  std::function<void(std::shared_ptr<ChannelHandle>)> handler;
  std::vector<std::shared_ptr<detail::WebrtcChannel>> channels;
  bool gathering_complete = false;
  std::map<int, std::function<void()>> gathering_waiters;
  int next_waiter = 0;
};

namespace detail {

struct PeerConnectionAccess {
  static PeerConnection::Impl& impl(PeerConnection& pc) { return pc.impl(); }
};

}  // namespace detail

// For tests and benchmarks that do to the stack what this library never does
// (channels of other labels, relay-only configurations).
class PeerConnectionTestAccess {
 public:
  static webrtc::PeerConnectionInterface& native(PeerConnection& pc) { return *pc.impl().pc; }
};

}  // namespace brisvan::rtc
