// The answering side against an offer made in this process.
#include "agent/rtc/accept_offer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>

#include "agent/rtc/peer_connection_impl.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "support/coturn.hpp"

namespace brisvan::rtc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Loopback host candidates would win over the relay otherwise.
void only_relay(PeerConnection& pc) {
  auto config = PeerConnectionTestAccess::native(pc).GetConfiguration();
  config.type = webrtc::PeerConnectionInterface::kRelay;
  EXPECT_TRUE(PeerConnectionTestAccess::native(pc).SetConfiguration(config).ok());
}

template <class T>
asio::awaitable<std::string> error_of(asio::awaitable<T> op) {
  try {
    co_await std::move(op);
  } catch (const std::exception& e) {
    co_return error_chain(e);
  }
  co_return "";
}

TEST(AcceptOffer, AnswersAndCarriesPacketsDirectAndRelayed) {
  brisvan::test::Coturn turn;
  struct Case {
    const char* name;
    std::vector<records::IceServer> servers;
    bool relay;
    records::Route route;
  } cases[] = {
      {"direct", {}, false, records::Route::Lan},
      {"relayed", {{{turn.turn_url()}, turn.user(), turn.password()}}, true, records::Route::Relayed},
  };
  runtime::Runtime rt(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt.block_on([&]() -> asio::awaitable<void> {
      auto offerer = co_await build_peer_connection(c.servers, c.relay);
      auto answerer = co_await build_peer_connection(c.servers, c.relay);
      if (c.relay) {
        only_relay(*offerer);
        only_relay(*answerer);
      }
      auto offer = co_await create_offer_channel(*offerer);
      AcceptedOffer accepted = co_await accept_offer(*answerer, offer.sdp);
      EXPECT_NE(accepted.sdp.find("a=candidate:"), std::string::npos) << "the answer went out without candidates";
      if (c.relay) {
        EXPECT_NE(accepted.sdp.find("typ relay"), std::string::npos);
      }
      SessionDescription answer{SessionDescription::Type::Answer, accepted.sdp};
      co_await set_remote_description(*offerer, std::move(answer));

      std::unique_ptr<DataChannelLink> link = co_await accepted.channels.receive();
      EXPECT_EQ(link->channel()->label(), DATA_CHANNEL_LABEL);
      co_await link->wait_open(12s);
      co_await offer.link.wait_open(18s);
      EXPECT_EQ(co_await selected_route(*answerer), c.route);

      Bytes hello(RTC_CHUNK_SIZE, 0x42);
      co_await offer.link.send_packet(hello);
      EXPECT_EQ(co_await link->recv_packet(), hello);
      Bytes back{1, 2, 3};
      co_await link->send_packet(back);
      EXPECT_EQ(co_await offer.link.recv_packet(), back);

      co_await close_peer_connection(*offerer);
      co_await close_peer_connection(*answerer);
    }());
  }
}

TEST(AcceptOffer, AnOfferThatIsNoSdpIsTheStacksError) {
  runtime::Runtime rt(2);
  rt.block_on([&]() -> asio::awaitable<void> {
    auto answerer = co_await build_peer_connection({}, false);
    std::string error = co_await error_of(accept_offer(*answerer, "v=0\r\nnot an offer\r\n"));
    EXPECT_NE(error.find("Failed to parse SessionDescription"), std::string::npos) << error;
    co_await close_peer_connection(*answerer);
  }());
}

// Waiting for the peer's channel: the time limit, and the queue's end when the
// peer connection, and with it the handler that feeds the queue, goes away.
TEST(AcceptOffer, WaitForTheChannelEnds) {
  runtime::Runtime rt(2);
  rt.block_on([&]() -> asio::awaitable<void> {
    auto offerer = co_await build_peer_connection({}, false);
    auto offer = co_await create_offer_channel(*offerer);
    auto answerer = co_await build_peer_connection({}, false);
    // The answer never reaches the offerer, so no channel comes.
    AcceptedOffer accepted = co_await accept_offer(*answerer, offer.sdp);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(co_await error_of(accepted.channels.receive(300ms)), "deadline has elapsed");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    answerer.reset();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(co_await error_of(accepted.channels.receive(20s)), "No data channel from the peer");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    co_await close_peer_connection(*offerer);
  }());
}

}  // namespace
}  // namespace brisvan::rtc
