// Positional reads, on both systems.
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

// The first term repeats after 256 bytes; adding i / 4096 shifts each block of 4096 by one more.
// Byte 0 is 0 and byte 4096 is 1, so neighbouring blocks that were swapped would show.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  return s;
}

TEST(FileReadAt, ReadsAtTheOffsetWhereverThePositionIs) {
  test::TempDir dir;
  test::write_file(dir / "data", "0123456789");
  File f = File::open(dir / "data", {.read = true, .write = true});
  f.seek(7);
  std::uint8_t buf[4];
  // The position is 7, yet the four bytes come from offset 2.
  ASSERT_EQ(f.read_at(buf, 2), 4u);
  EXPECT_EQ(as_text(buf), "2345");
  std::uint8_t big[32];
  // Seven bytes remain from offset 3, so a full read returns short at the end of the file without
  // an error.
  EXPECT_EQ(as_text({big, f.read_full_at(big, 3)}), "3456789");
  EXPECT_EQ(f.read_at(buf, 8), 2u);
  EXPECT_EQ(f.read_at(buf, 10), 0u);
  EXPECT_EQ(f.read_full_at(buf, 1u << 20), 0u);
  // Streaming reads and writes go on from a position set anew.
  f.seek(10);
  f.write_all(as_bytes("ab"));
  f.seek(9);
  // The write at 10 extended the file to 12 bytes, and reading from 9 gives the last old byte and
  // the two new ones.
  EXPECT_EQ(as_text({big, f.read_full(big)}), "9ab");
}

TEST(FileReadAt, ManyThreadsShareOneHandle) {
  test::TempDir dir;
  const std::size_t piece = 256 * 1024;
  // The extra 77 bytes make the 17th piece a short one.
  const std::string content = pattern(16 * piece + 77);
  test::write_file(dir / "data", content);
  File f = File::open_read(dir / "data");
  std::vector<std::string> seen(17);
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. Thread 1 takes pieces 1, 5, 9
    // and 13, so no two threads write the same slot of seen and no lock is needed.
    readers.emplace_back([&, t] {
      std::vector<std::uint8_t> buf(piece);
      for (std::size_t i = t; i < seen.size(); i += 4) {
        seen[i] = std::string(as_text({buf.data(), f.read_full_at(buf, i * piece)}));
      }
    });
  }
  for (auto& r : readers) r.join();
  std::string joined;
  for (const auto& s : seen) joined += s;
  // EXPECT_TRUE keeps some 4 MB of content out of a failure message.
  EXPECT_TRUE(joined == content);
}

TEST(FileReadAt, AHandleWithoutReadAccessFails) {
  test::TempDir dir;
  File f = File::open(dir / "w", {.write = true, .create = true});
  f.write_all(as_bytes("abc"));
  std::uint8_t buf[4];
  EXPECT_THROW(f.read_at(buf, 0), OsError);
}

}  // namespace
}  // namespace brisvan::platform
