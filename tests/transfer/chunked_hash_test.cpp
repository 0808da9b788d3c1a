/*
 * Checks the chunked content hash three ways: fed in pieces, read from a file, and compared with
 * an entry. The expected value comes from reference_hash, which calls SHA-256 directly on content
 * held in memory, so it shares no code with ChunkedHasher or hash_file. Contents come from seeded
 * generators, so a failing size fails again on the next run. Sizes and cuts cluster around
 * multiples of 1 MiB, where one chunk closes and the next begins.
 */
#include "transfer/chunked_hash.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "support/temp_dir.hpp"
#include "transfer/links.hpp"

namespace brisvan::transfer {
namespace {

constexpr std::size_t MIB = 1048576;

// The hash computed the plain way, from the whole content at once.
std::string reference_hash(const Bytes& content) {
  // Each chunk of up to 1 MiB adds its 32-byte digest here, and the result is the SHA-256 of that
  // list. Content of MIB + 1 bytes gives chunks of MIB and 1, so 64 bytes of digests are hashed.
  // Empty content adds none, so the result is the SHA-256 of empty input.
  Bytes digests;
  for (std::size_t offset = 0; offset < content.size(); offset += MIB) {
    std::size_t len = std::min(MIB, content.size() - offset);
    std::uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(content.data() + offset, len, d);
    digests.insert(digests.end(), d, d + sizeof d);
  }
  std::uint8_t out[SHA256_DIGEST_LENGTH];
  SHA256(digests.data(), digests.size(), out);
  return to_hex(ByteView(out, sizeof out));
}

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

std::string hash_in_pieces(const Bytes& content, const std::vector<std::size_t>& cuts) {
  ChunkedHasher h;
  std::size_t at = 0;
  for (auto n : cuts) {
    // Cuts past the end shrink to what is left, down to zero, so one list of cuts serves every
    // content size. The update after the loop takes whatever the cuts did not cover.
    n = std::min(n, content.size() - at);
    h.update(ByteView(content.data() + at, n));
    at += n;
  }
  h.update(ByteView(content.data() + at, content.size() - at));
  return h.finish();
}

void write_file(const std::filesystem::path& p, const Bytes& content) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
}

TEST(ChunkedHash, KnownValues) {
  ChunkedHasher empty;
  EXPECT_EQ(empty.finish(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ChunkedHasher abc;
  abc.update(as_bytes("abc"));
  // Even a single chunk is hashed twice: this is the SHA-256 of the digest of "abc", not the
  // digest itself.
  EXPECT_EQ(abc.finish(),
            "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
}

TEST(ChunkedHash, SameHashWhateverThePieces) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, MIB - 1, MIB, MIB + 1, 2 * MIB + 5}) {
    SCOPED_TRACE(size);
    Bytes content = random_bytes(size, static_cast<unsigned>(size));
    const std::string expected = reference_hash(content);
    EXPECT_EQ(hash_in_pieces(content, {}), expected);
    // The running ends are 3, MIB - 1 and MIB + 1, so the piece of 2 straddles the first boundary.
    // The zeros check that an empty update changes nothing.
    EXPECT_EQ(hash_in_pieces(content, {0, 3, 0, MIB - 4, 2, 0, MIB}), expected);
    // Here the ends are MIB - 1, MIB + 1, 2 * MIB - 1 and 2 * MIB, so the last cut stops exactly
    // on the second boundary.
    EXPECT_EQ(hash_in_pieces(content, {MIB - 1, 2, MIB - 2, 1}), expected);
    // Byte by byte across the first boundary.
    std::vector<std::size_t> ones(std::min<std::size_t>(size, MIB + 3), 1);
    EXPECT_EQ(hash_in_pieces(content, ones), expected);
  }
}

TEST(ChunkedHash, FinishLeavesTheHasherAsItWas) {
  Bytes content = random_bytes(MIB + 10, 7);
  ChunkedHasher h;
  h.update(ByteView(content.data(), 10));
  // Called with 10 bytes of an open chunk pending. If it closed that chunk or reset the state, the
  // bytes that follow would fall into the wrong chunk and the final hash would differ.
  h.finish();
  h.update(ByteView(content.data() + 10, content.size() - 10));
  EXPECT_EQ(h.finish(), reference_hash(content));
  ChunkedHasher copy = h;
  EXPECT_EQ(copy.finish(), reference_hash(content));
}

TEST(HashFile, MatchesTheReferenceForEveryBufferSize) {
  test::TempDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, MIB, MIB + 1}) {
    Bytes content = random_bytes(size, 99 + static_cast<unsigned>(size));
    auto p = dir / ("f" + std::to_string(size));
    write_file(p, content);
    // 4097 does not divide 1 MiB, so full reads of that size do not line up with the chunk
    // boundary and hash_file must split one between two chunks.
    for (std::size_t buf_size : {std::size_t{1}, std::size_t{4097}, MIB}) {
      SCOPED_TRACE(std::to_string(size) + " through " + std::to_string(buf_size));
      std::vector<std::uint8_t> buffer(buf_size);
      EXPECT_EQ(hash_file(p, buffer), reference_hash(content));
    }
  }
}

TEST(HashFile, ManyChunksThroughAOneChunkBuffer) {
  test::TempDir dir;
  std::vector<std::uint8_t> buffer(MIB);
  for (std::size_t size : {16 * MIB, 16 * MIB + 1, 17 * MIB, 27 * MIB + 12345}) {
    Bytes content = random_bytes(size, static_cast<unsigned>(size));
    write_file(dir / "big", content);
    EXPECT_EQ(hash_file(dir / "big", buffer), reference_hash(content)) << size;
  }
}

TEST(HashFile, MissingFileIsTheOsError) {
  test::TempDir dir;
  std::vector<std::uint8_t> buffer(16);
  try {
    hash_file(dir / "nope", buffer);
    FAIL();
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::NotFound);
  }
}

TEST(MatchesEntry, AnswersAndErrors) {
  test::TempDir dir;
  Bytes content = random_bytes(100, 1);
  write_file(dir / "a", content);
  std::filesystem::create_directory(dir / "folder");
  // Size and hash both describe the file "a", so each false answer below comes from the one thing
  // that was changed.
  Entry entry{"a", 100, reference_hash(content), std::nullopt};
  std::vector<std::uint8_t> buffer(10);

  EXPECT_TRUE(matches_entry(dir / "a", entry, buffer));
  EXPECT_FALSE(matches_entry(dir / "missing", entry, buffer));
  EXPECT_FALSE(matches_entry(dir / "folder", entry, buffer));
#ifndef _WIN32
  // Never opened: a FIFO would block the read.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(
      matches_entry(dir / "fifo", Entry{"fifo", 0, reference_hash({}), std::nullopt}, buffer));
#endif
  Entry other_size = entry;
  other_size.size = 101;
  EXPECT_FALSE(matches_entry(dir / "a", other_size, buffer));
  Entry upper = entry;
  // The hash is compared as text, so the same digest in upper case does not match.
  for (auto& c : upper.hash) c = static_cast<char>(std::toupper(c));
  EXPECT_FALSE(matches_entry(dir / "a", upper, buffer));
  BRISVAN_SYMLINK_OR_SKIP(dir / "a", dir / "link");
  try {
    // The link points at a file that matches the entry, yet the answer is an exception rather than
    // true or false.
    matches_entry(dir / "link", entry, buffer);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Links are not supported");
  }
}

}  // namespace
}  // namespace brisvan::transfer
