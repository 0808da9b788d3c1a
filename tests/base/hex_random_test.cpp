#include <gtest/gtest.h>

#include <array>
#include <cerrno>

#include "base/hex.hpp"
#include "base/random.hpp"

namespace brisvan {
namespace {

TEST(HexTest, LowerCaseHighNibbleFirst) {
  const std::uint8_t bytes[] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff};
  EXPECT_EQ(to_hex(bytes), "00017f80abcdefff");
  EXPECT_EQ(to_hex({}), "");
}

TEST(RandomTest, FillsTheWholeBufferWithFreshBytes) {
  Bytes a = random_bytes(4096);
  Bytes b = random_bytes(4096);
  ASSERT_EQ(a.size(), 4096u);
  EXPECT_NE(a, b);
  // Every byte value turns up in 8 KiB of random data with near certainty, and a
  // buffer left partly unfilled would not manage it.
  std::array<bool, 256> seen{};
  for (auto v : a) seen[v] = true;
  for (auto v : b) seen[v] = true;
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_TRUE(random_bytes(0).empty());
}

}  // namespace
}  // namespace brisvan
