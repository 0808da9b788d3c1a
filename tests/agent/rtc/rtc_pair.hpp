/*
 * Carries out the whole offer and answer exchange inside one process, passing each description
 * straight from one peer connection to the other. connect_pair builds both ends on the caller's
 * executor and hands them to join_pair, which also takes ends built elsewhere, even on two
 * runtimes. The pair comes back only after both links' open waits have finished; an exception on
 * the way leaves the caller without one.
 */
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <vector>

#include "agent/rtc/data_channel_link.hpp"
#include "agent/rtc/incoming_channel.hpp"
#include "agent/rtc/peer_connection.hpp"
#include "runtime/deadline.hpp"

namespace brisvan::rtc::test {

// Two peer connections in this process, joined through one data channel.
struct RtcPair {
  PeerConnectionPtr offerer;
  PeerConnectionPtr answerer;
  // Declared after the connections, so both links are destroyed before the pair lets go of its
  // peer connections.
  std::unique_ptr<DataChannelLink> offer_link;
  std::unique_ptr<DataChannelLink> answer_link;
  std::string offer_sdp;
  std::string answer_sdp;
};

// Joins two peer connections already built.
inline boost::asio::awaitable<RtcPair> join_pair(PeerConnectionPtr offerer, PeerConnectionPtr answerer,
                                                 LinkLimits limits = {}) {
  RtcPair pair;
  pair.offerer = std::move(offerer);
  pair.answerer = std::move(answerer);
  auto handover = make_channel_handover(co_await boost::asio::this_coro::executor);
  // Set before any description is exchanged, so the offerer's channel cannot arrive ahead of its
  // handler.
  pair.answerer->set_data_channel_handler(on_data_channel_handler(handover, limits));

  auto offer = co_await create_offer_channel(*pair.offerer, limits);
  pair.offer_link = std::make_unique<DataChannelLink>(std::move(offer.link));
  pair.offer_sdp = offer.sdp;
  // Named values: gcc 12 destroys braced temporaries in co_await twice.
  SessionDescription remote_offer{SessionDescription::Type::Offer, offer.sdp};
  co_await set_remote_description(*pair.answerer, std::move(remote_offer));
  auto answer = co_await create_answer(*pair.answerer);
  // The offerer gets the text returned here, not the one create_answer gave.
  pair.answer_sdp = co_await apply_local_description(*pair.answerer, std::move(answer));
  SessionDescription remote_answer{SessionDescription::Type::Answer, pair.answer_sdp};
  co_await set_remote_description(*pair.offerer, std::move(remote_answer));

  // These limits run in turn, not together: 20 s, then 18 s, then 12 s, so a slow join may take
  // about 50 s here.
  pair.answer_link = co_await runtime::with_deadline(std::chrono::seconds(20), handover->receive());
  co_await pair.offer_link->wait_open(std::chrono::seconds(18));
  co_await pair.answer_link->wait_open(std::chrono::seconds(12));
  co_return pair;
}

inline boost::asio::awaitable<RtcPair> connect_pair(std::vector<records::IceServer> servers = {},
                                                    bool relay = false, LinkLimits limits = {}) {
  auto offerer = co_await build_peer_connection(servers, relay);
  auto answerer = co_await build_peer_connection(servers, relay);
  co_return co_await join_pair(std::move(offerer), std::move(answerer), limits);
}

}  // namespace brisvan::rtc::test
