#include "agent/service/service_link_memory.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/error.hpp"
#include "runtime/deadline.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::service {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = ServiceMessage::Kind;

TEST(MemoryServiceLink, KeepsTheRulesOfTheWebSocketEnd) {
  runtime::Runtime rt{1};
  auto [agent, service] = make_memory_service_link(8);
  service->send_text("12345678");
  service->send_ping("p");
  service->send_text("123456789");
  service->send_text("never");
  rt.block_on([&]() -> asio::awaitable<void> {
    EXPECT_EQ((co_await agent->receive()).text, "12345678");
    auto ping = co_await agent->receive();
    EXPECT_EQ(ping.kind, Kind::Ping);
    co_await agent->send_text("after");
    EXPECT_EQ((co_await agent->receive()).kind, Kind::Oversized);
    EXPECT_EQ((co_await agent->receive()).kind, Kind::End);
  }());
  EXPECT_EQ(service->try_next(), (AgentFrame{AgentFrame::Kind::Pong, "p"}));
  EXPECT_EQ(service->try_next(), (AgentFrame{AgentFrame::Kind::Text, "after"}));
  EXPECT_FALSE(service->closed_by_agent());
  agent.reset();
  EXPECT_TRUE(service->closed_by_agent());
}

TEST(MemoryServiceLink, StalledSendsEndByAbort) {
  runtime::Runtime rt{1};
  auto [agent, service] = make_memory_service_link();
  service->stall_sends();
  rt.block_on([&]() -> asio::awaitable<void> {
    auto* raw = agent.get();
    EXPECT_THROW(co_await runtime::with_deadline(50ms, raw->send_text("stuck"), [raw] { raw->abort(); }),
                 runtime::DeadlineElapsed);
    EXPECT_EQ((co_await agent->receive()).kind, Kind::End);
  }());
  EXPECT_TRUE(service->closed_by_agent());
  EXPECT_FALSE(service->try_next());
}

}  // namespace
}  // namespace brisvan::service
