// Hashing one file on several threads gives the sequential hash.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "platform/file.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "support/busy_pool.hpp"
#include "support/temp_dir.hpp"
#include "transfer/chunked_hash.hpp"

namespace brisvan::transfer {
namespace {

using test::BusyPool;

namespace asio = boost::asio;
namespace fs = std::filesystem;
constexpr std::size_t MIB = 1048576;

// The plain way, from the first `size` bytes at once.
std::string reference_hash(const Bytes& content, std::size_t size) {
  // One chunk digest after another, then the digest of them all.
  Bytes digests;
  // Size 0 gives no digests, so the result is the SHA-256 of nothing. MIB + 1 gives two, the
  // second over a single byte, and the final hash then runs over 64 bytes.
  for (std::size_t offset = 0; offset < size; offset += MIB) {
    std::uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(content.data() + offset, std::min(MIB, size - offset), d);
    digests.insert(digests.end(), d, d + sizeof d);
  }
  std::uint8_t out[SHA256_DIGEST_LENGTH];
  SHA256(digests.data(), digests.size(), out);
  return to_hex(ByteView(out, sizeof out));
}
std::string reference_hash(const Bytes& content) { return reference_hash(content, content.size()); }

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  Bytes b(n);
  // Eight bytes at a time, the last step cut to what is left: for n = 12 the second copy takes 4.
  // The fixed seed gives the same content on each run.
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(b.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return b;
}

void write_file(const fs::path& p, const Bytes& content) {
  // Truncation matters because tests write the same name again: a longer earlier file would leave
  // its tail behind.
  auto file = platform::File::open(p, {.write = true, .create = true, .truncate = true});
  file.write_all(content);
}

// `size` is what the caller believes the file holds and may differ from its real length. A null
// pool asks for the sequential way.
std::string hash_with(const fs::path& p, std::uint64_t size, asio::thread_pool* pool,
                      std::size_t buffer_size = MIB) {
  auto file = platform::File::open_read(p);
  std::vector<std::uint8_t> buffer(buffer_size);
  return hash_open_file(file, size, buffer, pool);
}

TEST(ParallelHash, SameDigestAsTheSequentialHashAroundChunkBoundaries) {
  test::TempDir dir;
  asio::thread_pool pool(4);
  // 70 MiB runs past the window of chunks hashed ahead of the fold.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, MIB - 1, MIB, MIB + 1, 2 * MIB - 1, 2 * MIB,
                           2 * MIB + 1, 7 * MIB + 12345, 70 * MIB + 3}) {
    SCOPED_TRACE(size);
    const Bytes content = random_bytes(size, static_cast<unsigned>(size) + 1);
    const auto p = dir / "f";
    write_file(p, content);
    const std::string expected = reference_hash(content);
    EXPECT_EQ(hash_with(p, size, &pool), expected);
    // This buffer does not divide a chunk: 255 fills leave 3,841 bytes of it, so reads must
    // respect the chunk's end and not just the buffer's.
    EXPECT_EQ(hash_with(p, size, &pool, 4097), expected);
    EXPECT_EQ(hash_with(p, size, nullptr), expected);
  }
}

TEST(ParallelHash, HashFileUsesThePoolOfItsBlockingCall) {
  test::TempDir dir;
  const Bytes content = random_bytes(9 * MIB + 77, 5);
  write_file(dir / "f", content);
  // Two pool threads, and one: then the caller is the pool's only thread.
  for (std::size_t threads : {2, 1}) {
    SCOPED_TRACE(threads);
    runtime::Runtime rt(1, threads);
    // The closure is a temporary of the same full expression as block_on, so it and its captured
    // references last until the coroutine has finished.
    auto hash = rt.block_on([&]() -> asio::awaitable<std::string> {
      co_return co_await runtime::run_blocking([&] {
        std::vector<std::uint8_t> buffer(MIB);
        // No pool is passed in. With one pool thread, this call occupies it, so waiting here for
        // posted work that has not started would hang.
        return hash_file(dir / "f", buffer);
      });
    }());
    EXPECT_EQ(hash, reference_hash(content));
  }
}

TEST(ParallelHash, APoolWithEveryThreadBusyStillFinishes) {
  test::TempDir dir;
  const Bytes content = random_bytes(9 * MIB + 5, 9);
  write_file(dir / "f", content);
  asio::thread_pool pool(2);
  // The count equals the pool's threads. With all of them taken, the caller has to be able to hash
  // the whole file itself.
  BusyPool busy(pool, 2);
  EXPECT_EQ(hash_with(dir / "f", content.size(), &pool), reference_hash(content));
}

TEST(ParallelHash, ASizeThatNoLongerHoldsIsHashedAsRead) {
  test::TempDir dir;
  asio::thread_pool pool(4);
  // `actual` is the length written and `seen` the size passed in. The answer must follow the file:
  // 6 MiB + 3 seen as 2 MiB is read on to its end, seven chunks, and 3 MiB seen as 8 MiB stops
  // after three.
  struct Case {
    std::size_t actual;
    std::uint64_t seen;
  };
  const Case cases[] = {
      {5 * MIB + 7, 9 * MIB},      // shrank within a chunk
      {3 * MIB, 8 * MIB},          // shrank to a chunk boundary
      {MIB + 5, 100 * MIB},        // shrank by more than the chunks hashed ahead
      {0, 4 * MIB},                // emptied
      {6 * MIB + 3, 2 * MIB},      // grew
      {6 * MIB + 9, 4 * MIB + 1},  // grew from inside a chunk
      {4 * MIB, 0},                // grew from empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.actual) + " seen as " + std::to_string(c.seen));
    const Bytes content = random_bytes(c.actual, static_cast<unsigned>(c.actual) + 3);
    write_file(dir / "f", content);
    EXPECT_EQ(hash_with(dir / "f", c.seen, &pool), reference_hash(content));
    EXPECT_EQ(hash_with(dir / "f", c.seen, nullptr), reference_hash(content));
  }
}

TEST(ParallelHash, AFileCutWhileHashedGivesTheHashOfAPrefixAsASequentialReaderWould) {
  test::TempDir dir;
  asio::thread_pool pool(4);
  const Bytes content = random_bytes(48 * MIB, 11);
  const auto p = dir / "f";
  // The hashes of its first 5, 6, ... 48 MiB.
  Bytes digests(48 * SHA256_DIGEST_LENGTH);
  // Each chunk is hashed once here; the hash of a prefix of m chunks then needs just the first m *
  // 32 digest bytes.
  for (std::size_t i = 0; i < 48; ++i) SHA256(content.data() + i * MIB, MIB, digests.data() + i * SHA256_DIGEST_LENGTH);
  std::set<std::string> prefixes;
  // The file is cut to 5 MiB, so no result can be shorter, and 48 stands for a cut that came too
  // late to matter.
  for (std::size_t m = 5; m <= 48; ++m) {
    std::uint8_t out[SHA256_DIGEST_LENGTH];
    SHA256(digests.data(), m * SHA256_DIGEST_LENGTH, out);
    prefixes.insert(to_hex(ByteView(out, sizeof out)));
  }
  ASSERT_EQ(*prefixes.find(reference_hash(content, 7 * MIB)), reference_hash(content, 7 * MIB));
  for (int round = 0; round < 3; ++round) {
    // Written anew each round, since the round before cut it.
    write_file(p, content);
    auto file = platform::File::open_read(p);
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * round));
      // Opened without truncate, so the file goes straight to 5 MiB and is not emptied first.
      platform::File::open(p, {.write = true}).set_len(5 * MIB);
    });
    std::vector<std::uint8_t> buffer(MIB);
    const std::string hash = hash_open_file(file, content.size(), buffer, &pool);
    cutter.join();
    // The moment of the cut is left to chance, so any of the prefixes will do. A hash outside the
    // set could mean a chunk folded in after a missing one.
    EXPECT_EQ(prefixes.count(hash), 1u) << round;
  }
}

TEST(ParallelHash, ReadErrorsReachTheCaller) {
  test::TempDir dir;
  write_file(dir / "f", random_bytes(8 * MIB, 2));
  asio::thread_pool pool(4);
  // No read access: every read fails, on every thread.
  auto file = platform::File::open(dir / "f", {.write = true});
  std::vector<std::uint8_t> buffer(MIB);
  // The cast gives both list elements one type, without which the loop could not deduce it.
  for (auto* p : {&pool, static_cast<asio::thread_pool*>(nullptr)}) {
    EXPECT_THROW(hash_open_file(file, 8 * MIB, buffer, p), OsError);
  }
}

TEST(ParallelHash, AResumedPrefixFoldsIntoTheHasherBeforeTheRest) {
  test::TempDir dir;
  asio::thread_pool pool(4);
  const Bytes content = random_bytes(11 * MIB + 100, 4);
  write_file(dir / "f", content);
  auto file = platform::File::open_read(dir / "f");
  ChunkedHasher hasher;
  EXPECT_EQ(hash_whole_chunks(file, 6, hasher, &pool), 6u);
  // The hasher already stands at byte 6 MiB, so the rest must start exactly there.
  hasher.update(ByteView(content).subspan(6 * MIB));
  EXPECT_EQ(hasher.finish(), reference_hash(content));
  // Past the end it stops at the last whole chunk.
  ChunkedHasher short_one;
  // The file has eleven whole chunks; its last 100 bytes are not folded in.
  EXPECT_EQ(hash_whole_chunks(file, 20, short_one, &pool), 11u);
  // Only between whole chunks.
  EXPECT_THROW(hash_whole_chunks(file, 2, hasher, &pool), std::logic_error);
}

// A coroutine of its own, not a lambda: a lambda's captures die with the
// temporary closure while its coroutine still runs.
asio::awaitable<void> hash_on_the_pool(std::filesystem::path path, std::shared_ptr<std::atomic<bool>> started) {
  // The flag is set first, so the test can wait until the work has reached a pool thread.
  co_await runtime::run_blocking([&] {
    *started = true;
    std::vector<std::uint8_t> buffer(MIB);
    hash_file(path, buffer);
  });
}

TEST(ParallelHash, TheRuntimeMayGoAwayWhileAFileIsHashed) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the process faults when the runtime goes away mid-hash; not yet understood";
#endif
  test::TempDir dir;
  write_file(dir / "f", random_bytes(64 * MIB, 6));
  // Held by pointer so the runtime can be destroyed at a chosen moment, while the folder declared
  // above it still exists.
  auto rt = std::make_unique<runtime::Runtime>(1, 4);
  auto started = std::make_shared<std::atomic<bool>>(false);
  std::filesystem::path path = dir / "f";
  rt->spawn(hash_on_the_pool(path, started));
  while (!*started) std::this_thread::yield();
  // Passing means that this returns: the hash may be in the middle of its 64 MiB, and its result
  // is not looked at.
  rt.reset();
}

}  // namespace
}  // namespace brisvan::transfer
