/*
 * Exercises a bounded queue between threads and coroutines: try_send and try_receive answer at
 * once, while send and receive are awaited and may suspend. The rules checked are first in, first
 * out; a full channel refuses or parks the sender; and close refuses new items but leaves queued
 * ones to be received. Awaited receives mostly go through a helper that turns value, timeout and
 * error into text. The time limits make a lost wake-up fail a test instead of hanging it.
 */
#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "runtime/deadline.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::runtime {
namespace {

using namespace std::chrono_literals;

// Folds the three outcomes into one string, so that a test can compare them with a single
// EXPECT_EQ. The channel is taken by reference and must outlive the coroutine, which holds as the
// callers wait in block_on.
asio::awaitable<std::string> receive_text(Channel<int>& channel, std::chrono::milliseconds limit = 2000ms) {
  try {
    co_return std::to_string(co_await with_deadline(limit, channel.receive()));
  } catch (const DeadlineElapsed&) {
    co_return "timed out";
  } catch (const Error& e) {
    co_return e.message();
  }
}

TEST(Channel, BoundedFirstInFirstOut) {
  Runtime rt(1);
  Channel<int> channel(3);
  EXPECT_EQ(channel.capacity(), 3u);
  EXPECT_TRUE(channel.try_send(1));
  EXPECT_TRUE(channel.try_send(2));
  EXPECT_TRUE(channel.try_send(3));
  EXPECT_FALSE(channel.try_send(4));
  EXPECT_EQ(channel.try_receive(), 1);
  // Taking 1 made room for one more item, so 5 is queued behind 2 and 3. The refused 4 must never
  // come out: what follows is 2, 3, 5 and then nothing.
  EXPECT_TRUE(channel.try_send(5));
  EXPECT_EQ(rt.block_on(receive_text(channel)), "2");
  EXPECT_EQ(channel.try_receive(), 3);
  EXPECT_EQ(channel.try_receive(), 5);
  EXPECT_EQ(channel.try_receive(), std::nullopt);
  EXPECT_EQ(rt.block_on(receive_text(channel, 30ms)), "timed out");
}

TEST(Channel, QueuedItemsOutliveClose) {
  Runtime rt(1);
  Channel<int> channel(4);
  for (int i : {1, 2, 3}) ASSERT_TRUE(channel.try_send(i));
  channel.close();
  // A second close must be harmless and leave the three queued items alone.
  channel.close();
  EXPECT_TRUE(channel.is_closed());
  EXPECT_FALSE(channel.try_send(4));
  EXPECT_THROW(rt.block_on(channel.send(5)), Error);
  EXPECT_EQ(rt.block_on(receive_text(channel)), "1");
  EXPECT_EQ(channel.try_receive(), 2);
  EXPECT_EQ(rt.block_on(receive_text(channel)), "3");
  EXPECT_EQ(rt.block_on(receive_text(channel)), "channel closed");
  EXPECT_EQ(channel.try_receive(), std::nullopt);
}

TEST(Channel, CloseEndsWaitingReceiver) {
  Runtime rt(2);
  Channel<int> channel(4);
  std::thread foreign([&] {
    // The pause gives the receiver time to suspend, so that close has a waiter to wake.
    std::this_thread::sleep_for(50ms);
    channel.close();
  });
  EXPECT_EQ(rt.block_on(receive_text(channel, 5000ms)), "channel closed");
  foreign.join();
}

TEST(Channel, SendWaitsForRoom) {
  Runtime rt(2);
  auto channel = make_channel<int>(1);
  ASSERT_TRUE(channel->try_send(1));
  std::promise<void> sent;
  auto sent_future = sent.get_future();
  // The channel and the promise come in as parameters, not captures. The closure is a temporary
  // that is gone when this statement ends, while the spawned coroutine runs on; parameters are
  // kept in its frame.
  rt.spawn([](std::shared_ptr<Channel<int>> channel, std::promise<void>& sent) -> asio::awaitable<void> {
    co_await channel->send(2);
    sent.set_value();
  }(channel, sent));
  // Still unset after 50 ms, so the send is parked on the full channel. The try_receive below
  // frees the one place and lets it finish.
  EXPECT_EQ(sent_future.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(channel->try_receive(), 1);
  EXPECT_EQ(sent_future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(channel->try_receive(), 2);
}

TEST(Channel, CloseFailsABlockedSender) {
  Runtime rt(2);
  auto channel = make_channel<int>(1);
  ASSERT_TRUE(channel->try_send(1));
  std::promise<std::string> outcome;
  auto outcome_future = outcome.get_future();
  rt.spawn([](std::shared_ptr<Channel<int>> channel, std::promise<std::string>& outcome) -> asio::awaitable<void> {
    try {
      co_await channel->send(2);
      outcome.set_value("sent");
    } catch (const Error& e) {
      outcome.set_value(e.message());
    }
  }(channel, outcome));
  // Gives the spawned task time to park in send before the channel is closed.
  std::this_thread::sleep_for(50ms);
  channel->close();
  ASSERT_EQ(outcome_future.wait_for(5s), std::future_status::ready);
  // The sender learns that its item was not taken; what was queued stays.
  EXPECT_EQ(outcome_future.get(), "channel closed");
  EXPECT_EQ(rt.block_on(receive_text(*channel)), "1");
  EXPECT_EQ(rt.block_on(receive_text(*channel)), "channel closed");
}

TEST(Channel, CancelledSendLeavesNothingBehind) {
  Runtime rt(2);
  Channel<int> channel(1);
  ASSERT_TRUE(channel.try_send(1));
  // The channel stays full for the whole 30 ms, so the send is cancelled while it waits. Once 1 is
  // taken there is room, and a leftover of the cancelled send would show up as 2.
  EXPECT_THROW(rt.block_on(with_deadline(30ms, channel.send(2))), DeadlineElapsed);
  EXPECT_EQ(channel.try_receive(), 1);
  EXPECT_EQ(channel.try_receive(), std::nullopt);
}

TEST(Channel, ForeignProducersThenClose) {
  Runtime rt(4);
  auto channel = make_channel<int>(16);
  constexpr int producers = 4;
  constexpr int per_producer = 2000;
  std::atomic<int> running = producers;
  // Set when the receiver stops early, so that a failure ends the producers too.
  std::atomic<bool> stop = false;
  std::vector<std::thread> foreign;
  for (int p = 0; p < producers; ++p) {
    foreign.emplace_back([&, p] {
      for (int i = 0; i < per_producer && !stop; ++i) {
        // A short pause when full, not a spin: under Wine every contended lock
        // is a round trip to its server.
        while (!channel->try_send(p * per_producer + i) && !stop) std::this_thread::sleep_for(50us);
      }
      // The decrement is atomic, so exactly one producer sees zero, and by then the others have
      // sent their last item. Closing earlier would make their try_send fail. The receiver first
      // drains what is queued, then gets "channel closed", which ends its endless loop.
      if (--running == 0) channel->close();
    });
  }
  auto received = rt.block_on([&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> items;
    try {
      for (;;) items.push_back(co_await with_deadline(10s, channel->receive()));
    } catch (const DeadlineElapsed&) {
      ADD_FAILURE() << "receive stalled";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "channel closed");
    }
    co_return items;
  }());
  // Set before the joins: if the receiver gave up early, producers facing a full channel would
  // otherwise retry for ever.
  stop = true;
  for (auto& t : foreign) t.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(producers * per_producer));
  // Each producer's items arrive in its own order.
  std::vector<int> last(producers, -1);
  // An item is p * 2000 + i, so 6005 belongs to producer 3. Starting from -1 lets item 0 pass.
  // With 8000 items in all and strictly rising values per producer, each item must have arrived
  // exactly once.
  for (int item : received) {
    int p = item / per_producer;
    EXPECT_GT(item, last[p]);
    last[p] = item;
  }
}

}  // namespace
}  // namespace brisvan::runtime
