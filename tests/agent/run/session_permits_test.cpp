#include "agent/run/session_permits.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "agent/run/run_state.hpp"

namespace brisvan::run {
namespace {

TEST(SessionPermits, TriedNeverAwaitedAndGivenBackWhereverTheyWent) {
  auto permits = SessionPermits::create(MAX_INCOMING_SESSIONS);
  std::vector<Permit> taken;
  for (std::size_t i = 0; i < MAX_INCOMING_SESSIONS; ++i) {
    auto permit = permits->try_acquire();
    ASSERT_TRUE(permit);
    taken.push_back(std::move(*permit));
  }
  EXPECT_FALSE(permits->try_acquire());
  EXPECT_EQ(permits->available(), 0u);

  Permit moved = std::move(taken.back());  // moving hands it on, it does not give it back
  taken.pop_back();
  EXPECT_EQ(permits->available(), 0u);
  { Permit gone = std::move(moved); }
  EXPECT_EQ(permits->available(), 1u);

  // A permit keeps its semaphore alive after everyone else let go of it.
  std::weak_ptr<SessionPermits> weak = permits;
  permits.reset();
  EXPECT_FALSE(weak.expired());
  taken.clear();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace brisvan::run
