/*
 * Tests how packets travel as length-prefixed frames inside the TLS stream: the allowed lengths,
 * receiving into given memory, cut streams, the holding back of full-size frames, order and time
 * limits. Most tests put a raw OpenSSL peer opposite our stream, so that they can send broken
 * frames or see exactly what has arrived; the rest join two streams of ours. A raw script often
 * ends with a read of one byte, which keeps the connection open until our side closes it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <span>

#include "lan_fixture.hpp"

namespace brisvan::lan::test {
namespace {

using Frames = LanFixture;

// Gives 3, 10, 17 and so on, modulo 256: index 36 gives 255 and index 37 wraps to 6. Neighbouring
// bytes differ, so a lost or shifted byte shows up in a comparison.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

TEST_F(Frames, LengthsOutsideOneToChunkSizeAreRefused) {
  struct Case {
    std::uint32_t length;
    bool accepted;
  } cases[] = {{1, true}, {LAN_CHUNK_SIZE, true}, {0, false}, {LAN_CHUNK_SIZE + 1, false}, {0xffffffff, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    RawSender sender;
    start_raw_sender(sender, [&](RawTls& tls) {
      // For a refused length nothing follows the header, so the error has to come from the four
      // length bytes alone. A receiver that waited for the body first would time out with another
      // text.
      tls.write(RawTls::frame_header(c.length));
      if (c.accepted) tls.write(pattern(c.length));
      std::uint8_t rest;
      tls.read_exact(&rest, 1);
    });
    LanStream stream = connect(sender.listener.port());
    Bytes got;
    std::string error = error_of([&] { got = rt.block_on(stream.recv_packet()); });
    if (c.accepted) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(got, pattern(c.length));
    } else {
      EXPECT_EQ(error, "Invalid LAN frame length");
    }
  }
}

// Straight into the caller's memory: the frame's length comes back, a frame
// longer than the room keeps its head and is consumed whole, so the next frame
// starts in step; the room past the frame stays as it was.
TEST_F(Frames, FramesAreReceivedIntoTheCallersMemory) {
  struct Case {
    std::size_t length;
    std::size_t room;
  } cases[] = {{1, LAN_CHUNK_SIZE}, {LAN_CHUNK_SIZE, LAN_CHUNK_SIZE}, {5000, 6000},
               {LAN_CHUNK_SIZE, 100}, {3, 3}, {70000, 0}};
  RawSender sender;
  start_raw_sender(sender, [&](RawTls& tls) {
    for (const Case& c : cases) tls.write_frame(pattern(c.length));
    // A last frame of length zero checks that this way of receiving refuses bad lengths too. It
    // also shows that the shortened frames before it were consumed to their end.
    tls.write(RawTls::frame_header(0));
    std::uint8_t rest;
    tls.read_exact(&rest, 1);
  });
  LanStream stream = connect(sender.listener.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SCOPED_TRACE(c.room);
    // The 16 bytes past the span are not offered to the call, so a write beyond the room would
    // change their 0xcc.
    Bytes room(c.room + 16, 0xcc);
    const std::size_t got = rt.block_on(stream.recv_packet_into(std::span(room).first(c.room)));
    // The full length is returned even when the frame did not fit: a room of 100 still yields
    // LAN_CHUNK_SIZE, which is how a caller notices the cut.
    EXPECT_EQ(got, c.length);
    const std::size_t kept = std::min(c.length, c.room);
    Bytes expected = pattern(c.length);
    // The first resize cuts to what fits, the second fills up with 0xcc. For 5000 bytes into a
    // room of 6000, 5000 bytes are data and 1016 are untouched.
    expected.resize(kept);
    expected.resize(room.size(), 0xcc);
    EXPECT_EQ(room, expected);
  }
  Bytes room(LAN_CHUNK_SIZE);
  EXPECT_EQ(error_of([&] { rt.block_on(stream.recv_packet_into(room)); }), "Invalid LAN frame length");
}

TEST_F(Frames, StreamCutInsideAFrame) {
  struct Case {
    const char* name;
    Bytes sent;
    bool orderly;
    const char* error;
  } cases[] = {
      {"2 length bytes, close_notify", {0, 0}, true, "unexpected end of file"},
      {"2 length bytes, TCP close", {0, 0}, false, "unexpected end of file"},
      {"inside the bytes, close_notify", {0, 0, 0, 10, 1, 2, 3, 4, 5}, true, "early eof"},
      {"inside the bytes, TCP close", {0, 0, 0, 10, 1, 2, 3, 4, 5}, false, "early eof"},
      {"between frames", {0, 0, 0, 1, 9}, true, "unexpected end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSender sender;
    start_raw_sender(sender, [&](RawTls& tls) {
      tls.write(c.sent);
      // An orderly end and a bare TCP close must give the same error; what matters is whether the
      // cut falls in the length or in the bytes after it.
      c.orderly ? tls.close_orderly() : tls.close_abrupt();
    });
    LanStream stream = connect(sender.listener.port());
    std::string error = error_of([&] {
      // Receives until it fails. In the last case the first round returns the whole one-byte frame
      // 9 and the second meets the end where a length should start.
      for (;;) rt.block_on(stream.recv_packet());
    });
    EXPECT_EQ(error, c.error);
  }
}

// What a raw receiver sees of each send before this side does anything else.
TEST_F(Frames, OnlyFullSizeFramesWaitForTheNextReceive) {
  for (std::size_t size : {LAN_CHUNK_SIZE - 1, LAN_CHUNK_SIZE}) {
    SCOPED_TRACE(size);
    // A frame of LAN_CHUNK_SIZE stays in our buffer after the send, while one that is a byte
    // shorter goes out at once.
    bool held_back = size == LAN_CHUNK_SIZE;
    std::atomic<bool> arrived{false};
    RawSender sender;
    start_raw_sender(sender, [&](RawTls& tls) {
      if (tls.read_frame() == pattern(size)) arrived = true;
      tls.write_frame({42});
      std::uint8_t rest;
      tls.read_exact(&rest, 1);
    });
    LanStream stream = connect(sender.listener.port());
    rt.block_on(stream.send_packet(pattern(size)));
    // A held frame is given 400 ms in which it must not show up. The other one may take up to 5 s,
    // but the loop ends as soon as it arrives.
    auto until = Clock::now() + (held_back ? 400ms : 5s);
    while (!arrived && Clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(arrived.load(), !held_back);
    // The receive first pushes out the held frame. The peer answers 42 after reading that frame,
    // so `arrived` is already set when the answer gets here.
    EXPECT_EQ(rt.block_on(stream.recv_packet()), Bytes{42});
    EXPECT_TRUE(arrived.load());
  }
}

TEST_F(Frames, FinishHandsOnAHeldFrame) {
  std::promise<Bytes> got;
  RawSender sender;
  start_raw_sender(sender, [&](RawTls& tls) { got.set_value(tls.read_frame()); });
  auto received = got.get_future();
  LanStream stream = connect(sender.listener.port());
  rt.block_on(stream.send_packet(pattern(LAN_CHUNK_SIZE)));
  // The timeout shows that the frame was still held, so its arrival below is the work of finish.
  EXPECT_EQ(received.wait_for(300ms), std::future_status::timeout);
  rt.block_on(stream.finish());
  ASSERT_EQ(received.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(received.get(), pattern(LAN_CHUNK_SIZE));
}

TEST_F(Frames, ManyFramesBothWaysKeepTheirOrder) {
  auto streams = pair();
  LanStream& server = streams.first;
  LanStream& client = streams.second;
  std::vector<Bytes> packets;
  // Full frames stand next to each other, before short ones and at the end, so held bytes have to
  // go out ahead of whatever is sent after them.
  for (std::size_t n : {std::size_t{1}, LAN_CHUNK_SIZE, LAN_CHUNK_SIZE, std::size_t{1000}, LAN_CHUNK_SIZE,
                        LAN_CHUNK_SIZE - 1, LAN_CHUNK_SIZE})
    packets.push_back(pattern(n));
  auto received = asio::co_spawn(
      asio::make_strand(rt.io()),
      [&]() -> asio::awaitable<std::vector<Bytes>> {
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < packets.size(); ++i) out.push_back(co_await server.recv_packet());
        // Sent after the last packet has come in, so the client's receive below cannot return
        // early.
        co_await server.send_packet(Bytes(1, 7));
        co_return out;
      },
      asio::use_future);
  for (const Bytes& p : packets) rt.block_on(client.send_packet(p));
  // The last packet is a full frame and is held. This receive sends it; waiting on `received`
  // first would leave the server without its last packet.
  EXPECT_EQ(rt.block_on(client.recv_packet()), Bytes{7});
  EXPECT_EQ(received.get(), packets);
}

// Small frames back and forth, each side waiting for the other every time: a
// readiness change that slips past a wait would stall a round until its limit.
TEST_F(Frames, ManyRoundTripsNeverStall) {
  auto streams = pair(2s);
  LanStream& server = streams.first;
  LanStream& client = streams.second;
  constexpr int rounds = 3000;
  auto echo = asio::co_spawn(
      asio::make_strand(rt.io()),
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) co_await server.send_packet(co_await server.recv_packet());
      },
      asio::use_future);
  auto start = Clock::now();
  rt.block_on([&]() -> asio::awaitable<void> {
    for (int i = 0; i < rounds; ++i) {
      // Sizes run from 1 to 200 and start again: round 200 sends one byte. The fill byte is the
      // round number modulo 256, so an echo from the round before does not match.
      Bytes ping(1 + i % 200, static_cast<std::uint8_t>(i));
      co_await client.send_packet(ping);
      // Thrown because the fatal gtest assertions use a plain return, which a coroutine does not
      // allow.
      if (co_await client.recv_packet() != ping) throw std::runtime_error("echo differs");
    }
  }());
  // Raises whatever failed on the echoing side.
  echo.get();
  EXPECT_LT(seconds_since(start), 10.0);
}

// A limit covers one operation; the idle time between operations never counts.
TEST_F(Frames, TimeLimitsDoNotOutliveTheirOperation) {
  auto streams = pair(200ms);
  LanStream& server = streams.first;
  LanStream& client = streams.second;
  for (int round = 0; round < 3; ++round) {
    rt.block_on(client.send_packet(pattern(10)));
    EXPECT_EQ(rt.block_on(server.recv_packet()), pattern(10));
    rt.block_on(server.send_packet(pattern(LAN_CHUNK_SIZE)));
    // The server does not receive next, so without this the full frame would stay held and the
    // client would wait in vain.
    rt.block_on(server.finish());
    EXPECT_EQ(rt.block_on(client.recv_packet()), pattern(LAN_CHUNK_SIZE));
    // Longer than the 200 ms limit: a timer left running from an earlier operation would close a
    // stream here, and the next round or the checks at the end would fail.
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(client.socket().is_open());
  EXPECT_TRUE(server.socket().is_open());
}

// Fills the connection until the kernel takes no more, the peer never reading.
void fill_connection(tcp::socket& socket) {
  std::vector<std::uint8_t> junk(65536, 0xee);
  // After the first round the kernel may still move bytes into the peer's buffer and so make room
  // again. The pause lets that happen and the second round fills what was freed.
  for (int round = 0; round < 2; ++round) {
    boost::system::error_code ec;
    while (!ec) socket.write_some(asio::buffer(junk), ec);
    // Relies on the stream's socket being non-blocking; on a blocking one the write would hang
    // instead of reporting would_block.
    ASSERT_EQ(ec, asio::error::would_block);
    std::this_thread::sleep_for(50ms);
  }
}

// Each time limit with its own text; the socket is closed by the time the error arrives.
TEST_F(Frames, TimeLimitsCloseTheStream) {
  constexpr auto limit = 300ms;
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"receive", "Peer stopped responding"},
      {"receive into", "Peer stopped responding"},
      {"send", "Peer stopped receiving"},
      {"flush", "deadline has elapsed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> release;
    auto released = release.get_future();
    RawSender sender;  // reads nothing after the handshake
    // Holding the connection open without reading leaves our own limit as the one thing that can
    // end the wait.
    start_raw_sender(sender, [&](RawTls&) { released.wait(); });
    // The short limit covers the packet operations; connecting keeps its normal one, so a slow
    // handshake does not fail the test.
    LanStream stream = connect(sender.listener.port(), LAN_CONNECT_TIMEOUT, limit);
    std::string name = c.name;
    // Set inside each branch after its preparation, so that filling the connection does not count
    // towards the measured time.
    Clock::time_point start;
    std::string error = error_of([&] {
      if (name == "receive") {
        start = Clock::now();
        rt.block_on(stream.recv_packet());
      } else if (name == "receive into") {
        Bytes room(LAN_CHUNK_SIZE);
        start = Clock::now();
        rt.block_on(stream.recv_packet_into(room));
      } else if (name == "send") {
        fill_connection(stream.socket());
        start = Clock::now();
        // One byte below the full size, because a full frame would just be held and the send would
        // return without touching the blocked socket.
        rt.block_on(stream.send_packet(pattern(LAN_CHUNK_SIZE - 1)));
      } else {
        rt.block_on(stream.send_packet(pattern(LAN_CHUNK_SIZE)));
        // The frame has to be held before the connection is filled; otherwise finish would have
        // nothing to send and would not wait.
        ASSERT_GT(stream.buffered(), 0u);
        fill_connection(stream.socket());
        start = Clock::now();
        rt.block_on(stream.finish());
      }
    });
    double elapsed = seconds_since(start);
    // Must come before the sender is destroyed: its thread waits for this, and the join would hang
    // without it.
    release.set_value();
    EXPECT_EQ(error, c.error);
    // Slightly below the 300 ms limit to allow for timer rounding.
    EXPECT_GE(elapsed, 0.29);
    EXPECT_LT(elapsed, 1.0);
    EXPECT_FALSE(stream.socket().is_open());
  }
}

}  // namespace
}  // namespace brisvan::lan::test
