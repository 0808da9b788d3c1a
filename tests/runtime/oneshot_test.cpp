/*
 * Exercises a sender and receiver pair that carries a single value. The value may be sent before
 * or during the receive, and from a foreign thread. When one end is destroyed the other learns of
 * it: the receiver gets the error "channel closed", while the sender sees is_closed and a send
 * that returns false. Threads take an end by move, so that its destruction happens on that thread.
 */
#include "runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "runtime/deadline.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::runtime {
namespace {

using namespace std::chrono_literals;

// Turns value, timeout and error into text to compare. The value is dereferenced, so T must be a
// pointer-like type and the pointer not null; the tests with plain int await the receiver
// themselves.
template <class T>
asio::awaitable<std::string> receive_text(OneshotReceiver<T>& receiver) {
  try {
    auto value = co_await with_deadline(5s, receiver.receive());
    co_return "value " + std::to_string(*value);
  } catch (const DeadlineElapsed&) {
    co_return "timed out";
  } catch (const Error& e) {
    co_return e.message();
  }
}

TEST(Oneshot, ValueFromForeignThreadReachesWaitingReceiver) {
  Runtime rt(2);
  auto [sender, receiver] = make_oneshot<std::unique_ptr<int>>();
  EXPECT_FALSE(sender.is_closed());
  std::thread foreign([sender = std::move(sender)]() mutable {
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sender.send(std::make_unique<int>(5)));
    // The first send used up the sender, so another value is refused, whether or not the first has
    // been picked up.
    EXPECT_FALSE(sender.send(std::make_unique<int>(6)));
  });
  EXPECT_EQ(rt.block_on(receive_text(receiver)), "value 5");
  foreign.join();
  // The one value is gone and so is the sender.
  EXPECT_EQ(rt.block_on(receive_text(receiver)), "channel closed");
}

TEST(Oneshot, ValueSentBeforeTheReceiveIsKept) {
  Runtime rt(1);
  auto [sender, receiver] = make_oneshot<std::unique_ptr<int>>();
  // Nobody is receiving yet; the value has to stay in the shared state until the receive below
  // starts.
  EXPECT_TRUE(sender.send(std::make_unique<int>(9)));
  EXPECT_EQ(rt.block_on(receive_text(receiver)), "value 9");
}

TEST(Oneshot, SenderDroppedWhileReceiverWaits) {
  Runtime rt(2);
  auto [sender, receiver] = make_oneshot<std::unique_ptr<int>>();
  std::thread foreign([sender = std::move(sender)]() mutable {
    std::this_thread::sleep_for(50ms);
    // Moving the sender into a local destroys it when the thread's function ends, without a send.
    // That must wake the waiting receiver.
    auto gone = std::move(sender);
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(rt.block_on(receive_text(receiver)), "channel closed");
  // Below the helper's 5 s limit, so the wait was ended by the drop and not by the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  foreign.join();
}

TEST(Oneshot, SendAfterReceiverGone) {
  auto slot = make_oneshot<std::string>();
  auto& sender = slot.first;
  auto& receiver = slot.second;
  // The receiver is destroyed on the foreign thread, and the join makes sure this has happened
  // before the sender is asked.
  std::thread foreign([receiver = std::move(receiver)]() mutable { auto gone = std::move(receiver); });
  foreign.join();
  EXPECT_TRUE(sender.is_closed());
  EXPECT_FALSE(sender.send("late"));
}

TEST(Oneshot, CancelledReceiveStillGetsTheLaterValue) {
  Runtime rt(2);
  auto slot = make_oneshot<int>();
  auto& sender = slot.first;
  auto& receiver = slot.second;
  // Cancelling one receive must not close the receiver: the sender still counts as connected, and
  // a second receive gets the 3 sent later.
  EXPECT_THROW(rt.block_on(with_deadline(20ms, receiver.receive())), DeadlineElapsed);
  EXPECT_FALSE(sender.is_closed());
  EXPECT_TRUE(sender.send(3));
  EXPECT_EQ(rt.block_on(with_deadline(2s, receiver.receive())), 3);
}

TEST(Oneshot, RacingSendAndDropFromForeignThreads) {
  Runtime rt(4);
  for (int round = 0; round < 300; ++round) {
    auto slot = make_oneshot<int>();
    auto& sender = slot.first;
    auto& receiver = slot.second;
    // A plain bool is enough: the foreign thread writes it, and it is read only after the join.
    bool sent = false;
    std::thread foreign([&sent, sender = std::move(sender), round]() mutable {
      // Even rounds send and then drop the sender at once, odd rounds only drop it. In the even
      // ones the value must win over the closing that follows right behind it.
      if (round % 2 == 0) sent = sender.send(round);
    });
    auto text = rt.block_on([&]() -> asio::awaitable<std::string> {
      try {
        co_return std::to_string(co_await with_deadline(5s, receiver.receive()));
      } catch (const Error& e) {
        co_return e.message();
      }
    }());
    foreign.join();
    // Round 4 must give "4" and round 5 "channel closed". A send that reported success while the
    // receiver saw a closed channel would fail here.
    EXPECT_EQ(text, sent ? std::to_string(round) : "channel closed") << round;
    EXPECT_EQ(sent, round % 2 == 0);
  }
}

}  // namespace
}  // namespace brisvan::runtime
