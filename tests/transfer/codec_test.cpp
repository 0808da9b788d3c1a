/*
 * Checks how control frames travel over a packet link: one packet with the length of the JSON,
 * then the JSON itself cut to the link's packet size. Most tests write on one end of an in-memory
 * pair and read on the other. Others inject raw packets at the reading end, to show the reader
 * input that the writer would not produce. The length decides where a frame ends, so the reader
 * must take neither less nor more than it announces.
 */
#include "transfer/codec.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "base/error.hpp"
#include "base/length_prefix.hpp"
#include "support/memory_link.hpp"
#include "transfer/frame_json.hpp"
#include "transfer/refused.hpp"
#include "support/files.hpp"

namespace brisvan::transfer {
namespace {

namespace asio = boost::asio;

Bytes length_packet(std::uint32_t n) {
  auto prefix = length_prefix(n);
  return {prefix.begin(), prefix.end()};
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A text frame whose JSON is exactly n bytes long.
Frame text_frame_of_json_size(std::size_t n) {
  // The overhead is measured on an empty text, and each 'x' then adds exactly one byte because
  // JSON does not escape it. n must be at least the overhead, or the unsigned subtraction wraps
  // around.
  const std::size_t overhead = frame_to_json(Frame{Frame::Text{""}}).size();
  return Frame{Frame::Text{std::string(n - overhead, 'x')}};
}

struct Codec : ::testing::Test {
  // Both ends of a pair are made on this context, and write, read and recv run their operations on
  // it one after another. A write therefore finishes before the matching read starts, with the
  // link holding the packets in between.
  asio::io_context io;

  // Both ends share `fail`, so sends on one side and receives on the other count towards the same
  // failure.
  test::MemoryLinkPair pair(std::size_t max, std::shared_ptr<test::FailCount> fail = nullptr) {
    return test::make_memory_link_pair(io.get_executor(), max, std::move(fail));
  }
  void write(PacketLink& link, const Frame& frame) {
    test::run_on(io, write_control_frame(link, frame));
  }
  Frame read(PacketLink& link) { return test::run_on(io, read_control_frame(link)); }
  Bytes recv(PacketLink& link) { return test::run_on(io, link.recv_packet()); }
};

TEST_F(Codec, EveryFrameKindRoundTrips) {
  auto [a, b] = pair(16384);
  // The values sit at the edges of their fields: a time before 1970, an absent time, an absent
  // offset, the largest 64-bit offset and a non-ASCII character. Refused is left out because
  // reading it throws instead of returning a frame.
  const std::vector<Frame> frames = {
      Frame{Frame::Files{std::string(64, 'f'),
                         {Entry{"d/a.txt", 12, std::string(64, '0'), -1},
                          Entry{"b", 0, std::string(64, '1'), std::nullopt}}}},
      Frame{Frame::Plan{{0, std::nullopt, UINT64_MAX}}},
      Frame{Frame::Ack{}},
      Frame{Frame::Complete{}},
      Frame{Frame::Text{"hello \u00e9"}},
  };
  for (const auto& f : frames) {
    write(*a, f);
    EXPECT_EQ(read(*b), f);
  }
}

TEST_F(Codec, BodyIsCutIntoPacketsOfTheLargestSize) {
  struct Case {
    std::size_t json, max;
    std::vector<std::size_t> body_packets;
  };
  for (const auto& c : std::vector<Case>{{16384, 16384, {16384}},
                                         {16385, 16384, {16384, 1}},
                                         {40, 16, {16, 16, 8}},
                                         {30, 262144, {30}}}) {
    auto [a, b] = pair(c.max);
    Frame frame = text_frame_of_json_size(c.json);
    write(*a, frame);
    // The length counts only the JSON bytes, not the prefix, and travels in a packet of its own
    // even when the body would fit beside it.
    EXPECT_EQ(recv(*b), length_packet(static_cast<std::uint32_t>(c.json)));
    std::string body;
    for (auto size : c.body_packets) {
      Bytes packet = recv(*b);
      EXPECT_EQ(packet.size(), size);
      body.append(packet.begin(), packet.end());
    }
    EXPECT_EQ(body, frame_to_json(frame));
    // The count rules out an extra empty packet when the body fills its last packet exactly, as
    // with 16384 bytes at a maximum of 16384.
    EXPECT_EQ(a->packets_sent(), 1 + c.body_packets.size());
  }
}

TEST_F(Codec, LargestFrameGoesAndOneByteMoreIsRefusedBeforeSending) {
  auto [a, b] = pair(262144);
  Frame largest = text_frame_of_json_size(MAX_CONTROL_FRAME_BYTES);
  write(*a, largest);
  EXPECT_EQ(read(*b), largest);
  std::size_t sent = a->packets_sent();
  EXPECT_EQ(test::error_of([&] { write(*a, text_frame_of_json_size(MAX_CONTROL_FRAME_BYTES + 1)); }),
            "Transfer metadata is too large");
  // An unchanged count shows that the size is checked before the length packet goes out, so the
  // peer is not left waiting for a body.
  EXPECT_EQ(a->packets_sent(), sent);
}

TEST_F(Codec, ReaderRefusesBadLengthsAndBadBodies) {
  const std::string ack = R"({"type":"ack"})";
  struct Case {
    std::vector<Bytes> packets;
    std::string message;
  };
  // The first three have a length packet that is not exactly 4 bytes. The next three announce zero
  // or more than the limit. Of the last three, one has an empty packet in the body, one has 14
  // bytes where 13 were announced, and one is complete but names an unknown type, which shows that
  // its two packets are joined before parsing.
  const std::vector<Case> cases = {
      {{Bytes{0, 0, 1}}, "could not convert slice to array"},
      {{Bytes{0, 0, 0, 1, 0}}, "could not convert slice to array"},
      {{Bytes{}}, "could not convert slice to array"},
      {{length_packet(0)}, "Invalid control frame length"},
      {{length_packet(MAX_CONTROL_FRAME_BYTES + 1)}, "Invalid control frame length"},
      {{length_packet(UINT32_MAX)}, "Invalid control frame length"},
      {{length_packet(14), bytes_of(ack.substr(0, 5)), Bytes{}}, "Invalid control data"},
      {{length_packet(13), bytes_of(ack)}, "Invalid control data"},
      {{length_packet(14), bytes_of("{\"type\":\"a"), bytes_of("kk\"}")}, "unknown variant `akk`"},
  };
  for (const auto& c : cases) {
    auto [a, b] = pair(16384);
    for (const auto& p : c.packets) b->inject(p);
    // JSON errors carry a position after the message.
    EXPECT_EQ(test::error_of([&] { read(*b); }).substr(0, c.message.size()), c.message);
  }
}

TEST_F(Codec, AnySplitThatEndsAtTheLengthIsAccepted) {
  // The type comes after the offsets, so the parser cannot count on seeing it first.
  const std::string json = R"({"offsets":[null,7],"type":"plan"})";
  auto [a, b] = pair(4);
  b->inject(length_packet(static_cast<std::uint32_t>(json.size())));
  for (char c : json) b->inject(Bytes{static_cast<std::uint8_t>(c)});
  b->inject(bytes_of("next"));
  EXPECT_EQ(read(*b), (Frame{Frame::Plan{{std::nullopt, 7}}}));
  // Nothing after the frame was consumed.
  EXPECT_EQ(recv(*b), bytes_of("next"));
}

TEST_F(Codec, TrailingGarbageIsTheJsonError) {
  auto [a, b] = pair(16384);
  // The announced length covers the trailing space and newline. Whitespace after the value is
  // accepted, while the "x" below is not.
  const std::string ok = "{\"type\":\"ack\"} \n";
  b->inject(length_packet(static_cast<std::uint32_t>(ok.size())));
  b->inject(bytes_of(ok));
  EXPECT_EQ(read(*b), Frame{Frame::Ack{}});
  const std::string bad = "{\"type\":\"ack\"}x";
  b->inject(length_packet(static_cast<std::uint32_t>(bad.size())));
  b->inject(bytes_of(bad));
  EXPECT_NE(test::error_of([&] { read(*b); }).find("trailing characters"), std::string::npos);
}

TEST_F(Codec, RefusedFrameBecomesRefused) {
  auto [a, b] = pair(16384);
  write(*a, Frame{Frame::Refused{"Disk full"}});
  try {
    read(*b);
    FAIL();
  } catch (const std::exception& e) {
    // The refusal is looked up among the causes of the caught exception, so callers can get the
    // bare reason without cutting it out of the message.
    auto* refused = find_cause<Refused>(e);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reason(), "Disk full");
    EXPECT_STREQ(e.what(), "Peer refused the transfer: Disk full");
  }
  EXPECT_EQ(fmt_peer_refused("Disk full"), "Peer refused the transfer: Disk full");
}

TEST_F(Codec, LinkFailuresPassThroughUnchanged) {
  // Fail the nth link operation for every n that a write and a read of one frame use.
  const Frame frame = text_frame_of_json_size(40);  // length packet + 3 body packets of 16
  // One frame takes 4 sends and 4 receives, since 40 bytes make body packets of 16, 16 and 8. The
  // failure hits the write for n from 0 to 3 and the read for n from 4 to 7.
  for (std::size_t n = 0; n < 8; ++n) {
    auto fail = std::make_shared<test::FailCount>(n, "Peer stopped responding");
    auto [a, b] = pair(16, fail);
    std::string message = test::error_of([&] {
      write(*a, frame);
      EXPECT_EQ(read(*b), frame);
    });
    EXPECT_EQ(message, "Peer stopped responding") << n;
  }
  // With 8 operations allowed the frame gets through, so the loop above covered every operation
  // that can fail.
  auto fail = std::make_shared<test::FailCount>(8);
  auto [a, b] = pair(16, fail);
  write(*a, frame);
  EXPECT_EQ(read(*b), frame);
}

TEST(FileBufferAndClone, Basics) {
  Bytes buffer = new_file_buffer();
  EXPECT_TRUE(buffer.empty());
  // The buffer starts empty but with room for a whole block already reserved.
  EXPECT_GE(buffer.capacity(), TRANSFER_BLOCK_SIZE);
  EXPECT_TRUE(clone_entries({}).empty());
  std::vector<Entry> original = {Entry{"a", 1, "h", 5}, Entry{"b", 2, "g", std::nullopt}};
  auto copy = clone_entries(original);
  EXPECT_EQ(copy, original);
  copy[0].path = "changed";
  copy[1].modified_ms = 3;
  EXPECT_EQ(original[0].path, "a");
  EXPECT_FALSE(original[1].modified_ms.has_value());
}

}  // namespace
}  // namespace brisvan::transfer
