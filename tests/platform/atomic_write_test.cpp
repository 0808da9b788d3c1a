/*
 * Checks that a file is replaced as a whole or not at all. New content goes to a temporary file,
 * which is then renamed over the target, so a reader sees the old bytes until the write is
 * complete. The tests count the entries of the folder afterwards to show that no temporary file
 * stays behind, and look at the errors of a failed rename.
 */
#include "platform/atomic_write.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.hpp"
#include "support/temp_dir.hpp"
#include "support/files.hpp"

namespace brisvan::platform {
namespace {

namespace fs = std::filesystem;

// A default-constructed directory_iterator is the end, so the distance is the number of entries.
// Subfolders count as one each and are not entered.
std::size_t file_count(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(WriteFileAtomically, CreatesAndReplaces) {
  test::TempDir dir;
  write_file_atomically(dir / "t", as_bytes("first"));
  EXPECT_EQ(test::read_file(dir / "t"), "first");
  write_file_atomically(dir / "t", as_bytes("second, longer"));
  EXPECT_EQ(test::read_file(dir / "t"), "second, longer");
  write_file_atomically(dir / "t", {});
  EXPECT_EQ(fs::file_size(dir / "t"), 0u);
  EXPECT_EQ(file_count(dir.path()), 1u);
}

TEST(WriteFileAtomically, InterruptedWriteLeavesTheTargetAsItWas) {
  test::TempDir dir;
  write_file_atomically(dir / "t", as_bytes("old"));
  std::string seen_during_write;
  EXPECT_EQ(test::error_of([&] {
              write_file_atomically_with(dir / "t", [&](File& file) {
                file.write_all(as_bytes("half of the new"));
                // Reads the target while half of the new content is already written elsewhere,
                // then throws to end the write before the rename.
                seen_during_write = test::read_file(dir / "t");
                throw Error("interrupted");
              });
            }),
            "interrupted");
  EXPECT_EQ(seen_during_write, "old");
  EXPECT_EQ(test::read_file(dir / "t"), "old");
  EXPECT_EQ(file_count(dir.path()), 1u);
}

TEST(WriteFileAtomically, FailuresLeaveNothingBehind) {
  test::TempDir dir;
  // Neither the empty path nor the root has a folder above it in which a temporary file could be
  // made.
  EXPECT_EQ(test::error_of([&] { write_file_atomically("", as_bytes("x")); }),
            "Missing parent directory");
  EXPECT_EQ(test::error_of([&] { write_file_atomically("/", as_bytes("x")); }),
            "Missing parent directory");
  EXPECT_NE(test::error_of([&] { write_file_atomically(dir / "missing" / "t", as_bytes("x")); }), "");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // A folder at the target cannot be replaced by a file.
  fs::create_directory(dir / "folder");
  auto message = test::error_of([&] { write_file_atomically(dir / "folder", as_bytes("x")); });
  // rfind with start 0 can match only at the beginning, which makes this a test for the prefix;
  // the system's own text follows it.
  EXPECT_EQ(message.rfind("failed to persist temporary file: ", 0), 0u) << message;
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(file_count(dir.path()), 1u);
}

// Callers tell rename failures apart by kind, so the outer error keeps the
// rename's code and kind and has the rename's own error under it.
TEST(WriteFileAtomically, FailedRenameKeepsTheSystemError) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  try {
    write_file_atomically(dir / "folder", as_bytes("x"));
    ADD_FAILURE() << "no error";
  } catch (const OsError& e) {
    // The search starts below e, since e is an OsError too and would be found first.
    auto* cause = find_cause<OsError>(e.cause());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(e.code(), cause->code());
    EXPECT_EQ(e.kind(), cause->kind());
    // The cause's message appears twice: once within the outer message, and once more as the next
    // link of the chain.
    EXPECT_EQ(error_chain(e), "failed to persist temporary file: " + cause->message() + ": " + cause->message());
  }
}

}  // namespace
}  // namespace brisvan::platform
