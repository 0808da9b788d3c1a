/*
 * Checks how a failed transfer is told to the peer. The reason is cut to 150 characters and
 * written to the link as a frame, and the refusing side then waits until the peer leaves or a
 * limit passes. Tables drive the cut and the wait; the middle test sends a refusal over an
 * in-memory link pair and reads it back with the ordinary frame reader, which raises it as
 * Refused.
 */
#include "transfer/refusal.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "support/memory_link.hpp"
#include "transfer/codec.hpp"
#include "transfer/refused.hpp"

namespace brisvan::transfer {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RefusalReason, KeepsTheFirst150Characters) {
  struct Case {
    std::string message;
    std::string reason;
  };
  const Case cases[] = {
      {"", ""},
      {"Invalid transfer offer", "Invalid transfer offer"},
      {std::string(150, 'a'), std::string(150, 'a')},
      {std::string(200, 'a'), std::string(150, 'a')},
      // Characters, not bytes: two-, three- and four-byte forms each count one.
      {repeat("\xC3\xA9", 200), repeat("\xC3\xA9", 150)},
      {"x" + repeat("\xE2\x82\xAC", 160), "x" + repeat("\xE2\x82\xAC", 149)},
      {repeat("\xF0\x9F\x98\x80", 151), repeat("\xF0\x9F\x98\x80", 150)},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_reason(c.message), c.reason) << c.message.size();
}

TEST(RefuseTransfer, WritesTheOutermostMessageAndIgnoresABrokenLink) {
  boost::asio::io_context io;
  auto [a, b] = test::make_memory_link_pair(io.get_executor(), 16384);
  std::exception_ptr error;
  try {
    try {
      throw Error("No space left on device (os error 28)");
    } catch (...) {
      // Both messages would survive as text, so the length matters: 160 characters cut to 150 can
      // only have come from the outer error, not from the disk error nested in it.
      throw Error::chained(std::string(160, 'm'));
    }
  } catch (...) {
    error = std::current_exception();
  }
  test::run_on(io, refuse_transfer(*a, error));
  try {
    test::run_on(io, read_control_frame(*b));
    ADD_FAILURE() << "no refusal";
  } catch (const Refused& r) {
    EXPECT_EQ(r.reason(), std::string(150, 'm'));
  }
  a->close();
  // Neither the write nor the finish raises on a closed link.
  test::run_on(io, refuse_transfer(*a, error));
}

TEST(LingerAfterRefusal, EndsWithTheLinkOrItsLimit) {
  runtime::Runtime rt{2};
  struct Case {
    const char* name;
    bool peer_leaves;
    std::chrono::milliseconds limit, least, most;
  };
  const Case cases[] = {
      {"the peer leaves", true, 5000ms, 0ms, 1000ms},
      {"the peer stays silent", false, 150ms, 150ms, 3000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = test::make_memory_link_pair(rt.executor(), 16384);
    // Closed before the wait begins, so it has to end within 1000 ms although its limit is 5000
    // ms. In the silent case least equals the limit, which catches a wait that returns early.
    if (c.peer_leaves) a->close();
    const auto started = std::chrono::steady_clock::now();
    rt.block_on(linger_after_refusal(*b, c.limit));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, c.least);
    EXPECT_LT(took, c.most);
  }
}

}  // namespace
}  // namespace brisvan::transfer
