#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "agent/rtc/data_channel_link.hpp"
#include "agent/rtc/incoming_channel.hpp"
#include "agent/rtc/peer_connection.hpp"
#include "base/error.hpp"
#include "fake_channel.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::rtc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakeChannel;

Bytes bytes_of(std::size_t n, std::uint8_t fill) { return Bytes(n, fill); }

// The error text of an awaitable that must fail, and of its cause.
template <class F>
std::pair<std::string, std::string> failure_of(runtime::Runtime& rt, F make) {
  try {
    rt.block_on(make());
  } catch (const Error& e) {
    std::string cause;
    if (e.cause()) {
      try {
        std::rethrow_exception(e.cause());
      } catch (const std::exception& c) {
        cause = c.what();
      }
    }
    return {e.message(), cause};
  }
  return {"<no failure>", ""};
}


class LinkTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{2};
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
  LinkLimits short_limits{300ms, 300ms};
};

TEST_F(LinkTest, ConstantsAndWrapping) {
  EXPECT_EQ(INCOMING_QUEUE_CAPACITY, 1032u);
  EXPECT_EQ(RTC_CHUNK_SIZE, 16384u);
  EXPECT_EQ(SEND_BUFFER_HIGH, 524288u);
  EXPECT_EQ(SEND_BUFFER_LOW, 262144u);
  EXPECT_EQ(PEER_IO_TIMEOUT, 90s);
  EXPECT_EQ(DRAIN_TIMEOUT, 6s);
  EXPECT_EQ(ICE_GATHER_TIMEOUT, 6s);
  EXPECT_EQ(DATA_CHANNEL_LABEL, "brisvan/1");
  EXPECT_EQ(CHANNEL_HANDOVER_CAPACITY, 1u);
  LinkLimits defaults;
  EXPECT_EQ(defaults.io_timeout, PEER_IO_TIMEOUT);
  EXPECT_EQ(defaults.drain_timeout, DRAIN_TIMEOUT);

  auto link = wrap_data_channel(channel);
  EXPECT_EQ(channel->threshold(), SEND_BUFFER_LOW);
  EXPECT_EQ(link.max_packet(), RTC_CHUNK_SIZE);
  EXPECT_TRUE(channel->has_message_callback());
}

TEST_F(LinkTest, MessageSizesAndKinds) {
  struct Case {
    const char* name;
    std::size_t size;
    bool text;
    bool accepted;
  };
  const Case cases[] = {
      {"largest binary", 16384, false, true},
      {"one byte", 1, false, true},
      {"one byte too large", 16385, false, false},
      {"empty", 0, false, false},
      {"text", 10, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ch = std::make_shared<FakeChannel>();
    auto link = wrap_data_channel(ch, short_limits);
    ch->deliver(bytes_of(c.size, 0x5a), c.text);
    EXPECT_EQ(link.is_closed(), !c.accepted);
    if (c.accepted) {
      EXPECT_EQ(rt.block_on(link.recv_packet()), bytes_of(c.size, 0x5a));
    } else {
      auto [message, cause] = failure_of(rt, [&] { return link.recv_packet(); });
      EXPECT_EQ(message, "Peer disconnected");
    }
  }
}

TEST_F(LinkTest, QueuedMessagesStillArriveAfterClose) {
  auto link = wrap_data_channel(channel, short_limits);
  for (std::uint8_t i = 1; i <= 3; ++i) channel->deliver(bytes_of(i, i));
  channel->close_event();
  for (std::uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(rt.block_on(link.recv_packet()), bytes_of(i, i));
  auto [message, cause] = failure_of(rt, [&] { return link.recv_packet(); });
  EXPECT_EQ(message, "Peer disconnected");
}

TEST_F(LinkTest, ReceiveWaitingWhenCloseArrives) {
  auto link = wrap_data_channel(channel, LinkLimits{});
  std::thread closer([&] {
    std::this_thread::sleep_for(100ms);
    channel->close_event();
  });
  auto [message, cause] = failure_of(rt, [&] { return link.recv_packet(); });
  closer.join();
  EXPECT_EQ(message, "Peer disconnected");
  EXPECT_EQ(cause, "receiving on an empty channel");

  // Once the stack lets go of its callbacks the queue has ended.
  auto ch2 = std::make_shared<FakeChannel>();
  auto link2 = wrap_data_channel(ch2, LinkLimits{});
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    ch2->release_callbacks();
  });
  auto [message2, cause2] = failure_of(rt, [&] { return link2.recv_packet(); });
  releaser.join();
  EXPECT_EQ(message2, "Peer disconnected");
  EXPECT_EQ(cause2, "receiving on a closed channel");
}

TEST_F(LinkTest, ReceiveTimesOut) {
  auto link = wrap_data_channel(channel, short_limits);
  auto start = std::chrono::steady_clock::now();
  auto [message, cause] = failure_of(rt, [&] { return link.recv_packet(); });
  EXPECT_EQ(message, "Peer stopped responding");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(LinkTest, FullQueueHoldsTheNextMessageWithoutLosingIt) {
  auto link = wrap_data_channel(channel, short_limits);
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread stack([&] {
    for (std::size_t i = 0; i <= INCOMING_QUEUE_CAPACITY; ++i) {
      Bytes b(4);
      b[0] = static_cast<std::uint8_t>(i);
      b[1] = static_cast<std::uint8_t>(i >> 8);
      channel->deliver(std::move(b));
    }
    done.set_value();
  });
  // The 1,033rd message waits in its callback.
  EXPECT_EQ(finished.wait_for(300ms), std::future_status::timeout);
  auto first = rt.block_on(link.recv_packet());
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(finished.wait_for(5s), std::future_status::ready);
  stack.join();
  for (std::size_t i = 1; i <= INCOMING_QUEUE_CAPACITY; ++i) {
    auto got = rt.block_on(link.recv_packet());
    ASSERT_EQ(got[0] | (got[1] << 8), static_cast<int>(i));
  }
}

TEST_F(LinkTest, BlockedDeliveryEndsWhenTheLinkGoesOrDeliveryStops) {
  for (bool drop_link : {true, false}) {
    SCOPED_TRACE(drop_link ? "link dropped" : "delivery stopped");
    auto ch = std::make_shared<FakeChannel>();
    auto link = std::make_unique<DataChannelLink>(wrap_data_channel(ch, short_limits));
    for (std::size_t i = 0; i < INCOMING_QUEUE_CAPACITY; ++i) ch->deliver(bytes_of(1, 1));
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread stack([&] {
      ch->deliver(bytes_of(1, 2));
      done.set_value();
    });
    EXPECT_EQ(finished.wait_for(100ms), std::future_status::timeout);
    if (drop_link) {
      link.reset();
    } else {
      ch->stop_delivery();
    }
    EXPECT_EQ(finished.wait_for(5s), std::future_status::ready);
    stack.join();
    if (link) {
      EXPECT_TRUE(link->is_closed());
    } else {
      ch->deliver(bytes_of(1, 3));  // dropped at once, nobody receives
    }
  }
}

TEST_F(LinkTest, SendWaitsAtTheHighMarkUntilTheLowMark) {
  channel->open();
  auto link = wrap_data_channel(channel, short_limits);
  Bytes packet = bytes_of(100, 7);

  channel->set_buffered(SEND_BUFFER_HIGH - 1);
  rt.block_on(link.send_packet(packet));
  EXPECT_EQ(channel->sent_count(), 1u);

  channel->set_buffered(SEND_BUFFER_HIGH);
  std::atomic<bool> sent{false};
  auto task = std::async(std::launch::async, [&] {
    rt.block_on([&]() -> asio::awaitable<void> {
      co_await link.send_packet(packet);
      sent = true;
    }());
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(sent);
  channel->set_buffered(SEND_BUFFER_LOW + 1);  // above the low mark: still waiting
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(sent);
  channel->set_buffered(SEND_BUFFER_LOW);
  task.get();
  EXPECT_TRUE(sent);
  EXPECT_EQ(channel->sent_count(), 2u);
}

// The wait for room counts from the moment the peer last took data (the buffer
// at or below the low mark), not from the high mark: a peer that stopped while
// the sender was busy elsewhere has already used up part of the limit; a sender
// that idled beside an empty buffer has not.
TEST_F(LinkTest, SendWaitCountsFromTheLastDataThePeerTook) {
  const LinkLimits limits{2s, 2s};
  const Bytes packet = bytes_of(100, 3);
  struct Case {
    const char* name;
    bool peer_takes_data_again;  // the buffer falls to the low mark before the next sends
    bool stalls;
  };
  const Case cases[] = {{"peer stopped taking data", false, true}, {"sender was idle", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ch = std::make_shared<FakeChannel>();
    ch->open();
    auto link = wrap_data_channel(ch, limits);
    ch->set_buffered(0);
    rt.block_on(link.send_packet(packet));
    ch->set_buffered(SEND_BUFFER_LOW + 1);
    // Busy elsewhere for longer than the limit.
    std::this_thread::sleep_for(2500ms);
    if (c.peer_takes_data_again) {
      ch->set_buffered(0);
      rt.block_on(link.send_packet(packet));
    }
    ch->set_buffered(SEND_BUFFER_HIGH);
    const auto start = std::chrono::steady_clock::now();
    if (c.stalls) {
      std::string failure;
      try {
        rt.block_on(link.send_packet(packet));
      } catch (const transfer::PeerStalled& e) {
        failure = e.what();
      }
      EXPECT_EQ(failure, "Peer stopped receiving");
      // Not another whole limit from the high mark.
      EXPECT_LT(std::chrono::steady_clock::now() - start, limits.io_timeout);
    } else {
      std::thread drain([&] {
        std::this_thread::sleep_for(300ms);
        ch->set_buffered(SEND_BUFFER_LOW);
      });
      EXPECT_NO_THROW(rt.block_on(link.send_packet(packet)));
      drain.join();
    }
  }
}

TEST_F(LinkTest, SendFailures) {
  const Bytes five = bytes_of(5, 1);  // outlives every send below
  channel->open();
  {
    auto link = wrap_data_channel(channel, short_limits);
    channel->set_buffered(SEND_BUFFER_HIGH);
    auto [message, cause] = failure_of(rt, [&] { return link.send_packet(five); });
    EXPECT_EQ(message, "Peer stopped receiving");
    channel->set_buffered(0);
  }
  {
    auto ch = std::make_shared<FakeChannel>();
    ch->open();
    auto link = wrap_data_channel(ch, short_limits);
    ch->take_one_byte_less();
    auto [message, cause] = failure_of(rt, [&] { return link.send_packet(five); });
    EXPECT_EQ(message, "Could not send the complete packet");
  }
  {
    auto ch = std::make_shared<FakeChannel>();
    ch->open();
    auto link = wrap_data_channel(ch, short_limits);
    ch->fail_sends("stack refused the message");
    auto [message, cause] = failure_of(rt, [&] { return link.send_packet(five); });
    EXPECT_EQ(message, "stack refused the message");
  }
  {
    auto ch = std::make_shared<FakeChannel>();
    ch->open();
    auto link = wrap_data_channel(ch, short_limits);
    ch->close_event();
    auto [message, cause] = failure_of(rt, [&] { return link.send_packet(five); });
    EXPECT_EQ(message, "Peer disconnected");
    EXPECT_EQ(ch->sent_count(), 0u);
  }
  {
    // Closed while waiting for room.
    auto ch = std::make_shared<FakeChannel>();
    ch->open();
    auto link = wrap_data_channel(ch, LinkLimits{});
    ch->set_buffered(SEND_BUFFER_HIGH + 5);
    std::thread closer([&] {
      std::this_thread::sleep_for(100ms);
      ch->close_event();
    });
    auto [message, cause] = failure_of(rt, [&] { return link.send_packet(five); });
    closer.join();
    EXPECT_EQ(message, "Peer disconnected");
  }
}

TEST_F(LinkTest, WaitsSucceedAtOnceWhenAlreadyThere) {
  channel->open();
  auto link = wrap_data_channel(channel, short_limits);
  channel->close_event();
  channel->set_buffered(100);
  auto start = std::chrono::steady_clock::now();
  rt.block_on(link.wait_send_buffer(100, 10s));
  auto ch = std::make_shared<FakeChannel>();
  auto link2 = wrap_data_channel(ch, short_limits);
  ch->open();
  // The close after opening does not count against an open channel.
  ch->close_event();
  ch->open();
  rt.block_on(link2.wait_open(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(LinkTest, WaitChannelOpen) {
  {
    auto link = wrap_data_channel(channel, short_limits);
    std::thread opener([&] {
      std::this_thread::sleep_for(100ms);
      channel->open();
    });
    rt.block_on(link.wait_open(5s));
    opener.join();
  }
  {
    auto ch = std::make_shared<FakeChannel>();
    auto link = wrap_data_channel(ch, short_limits);
    auto [message, cause] = failure_of(rt, [&] { return link.wait_open(200ms); });
    EXPECT_EQ(message, "Peer connection timed out");
  }
  {
    auto ch = std::make_shared<FakeChannel>();
    auto link = wrap_data_channel(ch, short_limits);
    std::thread closer([&] {
      std::this_thread::sleep_for(100ms);
      ch->close_event();
    });
    auto [message, cause] = failure_of(rt, [&] { return link.wait_open(5s); });
    closer.join();
    EXPECT_EQ(message, "Connection closed before opening");
  }
}

TEST_F(LinkTest, FinishDrainsTheSendBuffer) {
  channel->open();
  auto link = wrap_data_channel(channel, short_limits);
  // Empty buffer: at once, and the threshold is 0 afterwards.
  rt.block_on(link.finish());
  EXPECT_EQ(channel->threshold(), 0u);

  channel->set_buffered(1000);
  std::thread drainer([&] {
    std::this_thread::sleep_for(100ms);
    channel->set_buffered(10);
    std::this_thread::sleep_for(50ms);
    channel->set_buffered(0);
  });
  rt.block_on(link.finish());
  drainer.join();

  channel->set_buffered(1000);
  auto start = std::chrono::steady_clock::now();
  auto [message, cause] = failure_of(rt, [&] { return link.finish(); });
  EXPECT_EQ(message, "Peer stopped receiving");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    channel->close_event();
  });
  auto [message2, cause2] = failure_of(rt, [&] { return link.finish(); });
  closer.join();
  EXPECT_EQ(message2, "Peer disconnected");
}

TEST(IncomingChannelTest, OnlyTheExactLabelIsHandedOver) {
  runtime::Runtime rt(2);
  struct Case {
    const char* label;
    bool accepted;
  };
  const Case cases[] = {{"brisvan/1", true}, {"brisvan/1 ", false}, {"Brisvan/1", false},
                        {"brisvan/2", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto handover = make_channel_handover(rt.executor());
    auto ch = std::make_shared<FakeChannel>(c.label);
    on_data_channel_handler(handover)(ch);
    EXPECT_EQ(ch->close_requested(), !c.accepted);
    EXPECT_EQ(ch->has_message_callback(), c.accepted);
    auto link = handover->try_receive();
    ASSERT_EQ(link.has_value(), c.accepted);
    if (link) {
      EXPECT_EQ((*link)->channel(), ch);
    }
  }
}

TEST(IncomingChannelTest, ExtraChannelsAreWrappedAndDropped) {
  runtime::Runtime rt(2);
  auto handover = make_channel_handover(rt.executor());
  auto handler = on_data_channel_handler(handover);
  auto first = std::make_shared<FakeChannel>();
  auto second = std::make_shared<FakeChannel>();
  handler(first);
  handler(second);
  EXPECT_TRUE(second->has_message_callback());
  EXPECT_FALSE(second->close_requested());
  auto link = handover->try_receive();
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)->channel(), first);
  EXPECT_FALSE(handover->try_receive());

  // After the session stopped waiting.
  handover->close();
  auto late = std::make_shared<FakeChannel>();
  handler(late);
  EXPECT_TRUE(late->has_message_callback());
  EXPECT_FALSE(late->close_requested());
  EXPECT_FALSE(handover->try_receive());
  // The dropped link let go of its queue: a later message does not block.
  late->deliver(bytes_of(3, 3));
}

}  // namespace
}  // namespace brisvan::rtc
