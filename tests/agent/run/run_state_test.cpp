/*
 * Checks that send_to_service either queues a message in the bounded channel held by the shared
 * tables or throws, with one text for a missing sender and another for a full or closed queue, and
 * that an exception thrown inside with_tables ends the process.
 */
#include "agent/run/run_state.hpp"

#include <gtest/gtest.h>

#include "run_fixture.hpp"

namespace brisvan::run {
namespace {

using namespace test;
using records::ClientMessage;

// An empty result means the message was queued; otherwise it is the text of the whole error chain.
std::string send_error(AgentShared& shared) {
  try {
    send_to_service(shared, {ClientMessage::Activity{}});
  } catch (const Error& e) {
    return error_chain(e);
  }
  return "";
}

TEST(SendToService, OfflineFullAndClosed) {
  AgentShared shared(test_config(), "/state");
  EXPECT_EQ(send_error(shared), "Brisvan is offline");

  auto queue = runtime::make_channel<ClientMessage>(MESSAGE_QUEUE_CAPACITY);
  shared.with_tables([&](RunTables& t) { t.service_sender.emplace(queue); });
  for (std::size_t i = 0; i < MESSAGE_QUEUE_CAPACITY; ++i) EXPECT_EQ(send_error(shared), "");
  EXPECT_EQ(send_error(shared), "The signaling connection is unavailable");
  EXPECT_EQ(queue->size(), MESSAGE_QUEUE_CAPACITY);  // the refused one is not kept for later
  // Taking one message out frees exactly one slot, which the next send fills again.
  queue->try_receive();
  EXPECT_EQ(send_error(shared), "");

  queue->close();
  EXPECT_EQ(send_error(shared), "The signaling connection is unavailable");
  shared.with_tables([](RunTables& t) { t.service_sender.reset(); });
  EXPECT_EQ(send_error(shared), "Brisvan is offline");
}

TEST(AgentSharedDeathTest, AStepThatFailsUnderTheLockEndsTheProgram) {
  // This style runs the death test in a freshly executed copy of the program, which avoids forking
  // while other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AgentShared shared(test_config(), "/state");
  EXPECT_DEATH(shared.with_tables([](RunTables&) -> int { throw Error("half done"); }), "");
}

}  // namespace
}  // namespace brisvan::run
