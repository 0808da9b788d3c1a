#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/rtc/data_channel_link.hpp"
#include "agent/rtc/incoming_channel.hpp"
#include "agent/rtc/peer_connection.hpp"

namespace brisvan::rtc {

inline constexpr std::chrono::seconds DATA_CHANNEL_WAIT{20};

// The answering session's end of the hand-over queue. The queue closes when
// the data-channel handler that feeds it is dropped with its peer connection,
// or when this end goes; links still queued then go with it.
class HandoverReceiver {
 public:
  explicit HandoverReceiver(std::shared_ptr<ChannelHandover> queue);
  HandoverReceiver(HandoverReceiver&& other) noexcept = default;
  HandoverReceiver& operator=(HandoverReceiver&& other) noexcept;
  ~HandoverReceiver();

  // The next link the peer opened. A link already queued is taken even when
  // `limit` has passed; otherwise "deadline has elapsed" after `limit`, and "No
  // data channel from the peer" once the queue is closed and empty.
  boost::asio::awaitable<std::unique_ptr<DataChannelLink>> receive(
      std::chrono::steady_clock::duration limit = DATA_CHANNEL_WAIT);

 private:
  void release() noexcept;

  std::shared_ptr<ChannelHandover> queue_;
};

struct AcceptedOffer {
  HandoverReceiver channels;
  std::string sdp;  // the local answer with the candidates gathered
};

// The answering half of the description exchange: registers the data-channel
// handler, applies the remote offer, creates the answer and applies it with
// apply_local_description. Errors are the stack's; on failure the queue closes
// and any channel the peer still opens is dropped.
boost::asio::awaitable<AcceptedOffer> accept_offer(
    PeerConnection& pc, std::string sdp, LinkLimits limits = {},
    std::chrono::steady_clock::duration gather_timeout = ICE_GATHER_TIMEOUT);

}  // namespace brisvan::rtc
