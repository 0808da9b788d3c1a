/*
 * Drives `ProgressReporter` through open, update and close, and checks two things separately: what
 * reaches the sink and what the shared record holds. The sink may be throttled, fail or be
 * missing, while the record has to follow every update.
 */
#include "transfer/progress.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/error.hpp"

namespace brisvan::transfer {
namespace {

using namespace std::chrono_literals;

TEST(ProgressReporter, HandsOverAtMostOncePerIntervalButAlwaysKeepsTheCounts) {
  std::vector<Progress> got;
  Progress record{ProgressState::Receiving, 0, 0};
  ProgressReporter reporter(record, [&](const Progress& p) { got.push_back(p); }, 40ms);
  // Hands over the opening record and starts the interval, which is why the next two reports are
  // held back.
  reporter.open();
  const auto opened = std::chrono::steady_clock::now();
  auto report = reporter.callback();
  report(1, 10);
  report(2, 10);
  // On a slow machine the interval may already be over, and a second record would then be right.
  if (std::chrono::steady_clock::now() - opened < 40ms) {
    EXPECT_EQ(got.size(), 1u);
  }
  EXPECT_EQ(record, (Progress{ProgressState::Receiving, 2, 10}));
  std::this_thread::sleep_for(45ms);
  // 45 ms exceed the interval, so this report goes out; the next is held back and its count
  // arrives with the closing record.
  report(3, 10);
  report(4, 10);
  reporter.close(ProgressState::Complete);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), (Progress{ProgressState::Receiving, 0, 0}));
  EXPECT_EQ(got[got.size() - 2], (Progress{ProgressState::Receiving, 3, 10}));
  // The closing record goes whatever the interval.
  EXPECT_EQ(got.back(), (Progress{ProgressState::Complete, 4, 10}));
}

TEST(ProgressReporter, ASinkThatFailsOrIsMissingIsPassedOver) {
  Progress record;
  int calls = 0;
  ProgressReporter failing(record, [&](const Progress&) {
    ++calls;
    // With an interval of 0 ms nothing is throttled: open, update and close make three calls, and
    // none of the exceptions gets out.
    throw Error("The signaling connection is unavailable");
  }, 0ms);
  failing.open();
  failing.update(5, 6);
  failing.close(ProgressState::Failed);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(record, (Progress{ProgressState::Failed, 5, 6}));

  ProgressReporter none(record, nullptr);
  none.open();
  none.update(6, 6);
  none.close(ProgressState::Complete);
  EXPECT_EQ(record, (Progress{ProgressState::Complete, 6, 6}));
}

}  // namespace
}  // namespace brisvan::transfer
