// A build without the WebRTC link: where a session would need it, it fails with
// an error of its own, which the callers treat as any other failure of that step
// (the outbox keeps the job for a later pass; the offer gets `reject` and a log
// line).
#include <string>

#include "agent/run/rtc_setup.hpp"
#include "base/error.hpp"

namespace brisvan::run {

namespace asio = boost::asio;

asio::awaitable<void> send_over_webrtc(AgentShared&, const transfer::Prepared&, records::Activity&,
                                       const IceServerSource&, const OutgoingRtc&, const transfer::SendLimits&) {
  throw Error(std::string(NO_WEBRTC_ROUTE));
  co_return;
}

asio::awaitable<void> answer_webrtc_offer(AgentShared&, std::string, bool, Uuid, Uuid, const IceServerSource&,
                                          const IncomingRtc&, const transfer::ReceiveOptions&) {
  throw Error(std::string(NO_WEBRTC_LINK));
  co_return;
}

}  // namespace brisvan::run
