/*
 * Checks that two real peer connections in one process carry packets both ways in order, and that
 * both report a LAN route. connect_pair() does the offer and answer exchange; the test then sends
 * a whole batch in one direction before it reads any of it, and repeats that the other way. Packet
 * contents derive from the index, so a lost or swapped packet shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "agent/rtc/peer_connection.hpp"
#include "base/error.hpp"
#include "rtc_pair.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::rtc {
namespace {

namespace asio = boost::asio;

// Byte i is seed + 7 * i modulo 256, so seed 250 gives 250, 1, 8. The receiver rebuilds the
// expected packet from size and seed instead of keeping copies.
Bytes packet_of(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

TEST(PeerConnectionTest, ChannelOpensAndPacketsFlowBothWaysInOrder) {
  runtime::Runtime rt(2);
  rt.block_on([]() -> asio::awaitable<void> {
    auto pair = co_await test::connect_pair();
    EXPECT_EQ(pair.offer_link->channel()->label(), "brisvan/1");
    EXPECT_NE(pair.offer_sdp.find("m=application"), std::string::npos);
    EXPECT_EQ(pair.offer_sdp.find("m=audio"), std::string::npos);
    EXPECT_EQ(pair.offer_sdp.find("m=video"), std::string::npos);

    constexpr int count = 200;
    for (int i = 0; i < count; ++i) {
      // Sizes run from 1 to RTC_CHUNK_SIZE: the 1 + rules out an empty packet, and i = 0 gives one
      // byte.
      auto p = packet_of(1 + (i * 997) % RTC_CHUNK_SIZE, static_cast<std::uint8_t>(i));
      co_await pair.offer_link->send_packet(p);
    }
    for (int i = 0; i < count; ++i) {
      auto got = co_await pair.answer_link->recv_packet();
      EXPECT_EQ(got, packet_of(1 + (i * 997) % RTC_CHUNK_SIZE, static_cast<std::uint8_t>(i))) << i;
    }
    for (int i = 0; i < count; ++i) {
      co_await pair.answer_link->send_packet(packet_of(RTC_CHUNK_SIZE, static_cast<std::uint8_t>(i)));
    }
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(co_await pair.offer_link->recv_packet(), packet_of(RTC_CHUNK_SIZE, static_cast<std::uint8_t>(i)));
    }
    EXPECT_EQ(co_await selected_route(*pair.offerer), records::Route::Lan);
    EXPECT_EQ(co_await selected_route(*pair.answerer), records::Route::Lan);
    co_await close_peer_connection(*pair.offerer);
    co_await close_peer_connection(*pair.answerer);
  }());
}

}  // namespace
}  // namespace brisvan::rtc
