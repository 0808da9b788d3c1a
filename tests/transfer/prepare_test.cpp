/*
 * Builds small file trees in temporary folders, runs `prepare_transfer` over selections from them
 * and compares the result, or the text of the exception, with what the selection should give.
 * Successful cases look at the order of entries, the sources beside them, the total and the id
 * derived from the entries' JSON. Failing cases go through `error_of`, which turns an exception
 * into a string. The pool test repeats the work inside a runtime and holds it against a plain call
 * on the test's own thread, both for results and for which error wins. Cases that need FIFOs or
 * names Windows does not allow are compiled only elsewhere.
 */
#include "transfer/prepare.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "platform/file.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/entry_json.hpp"
#include "transfer/links.hpp"
#include "transfer/paths.hpp"

namespace brisvan::transfer {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an ofstream does not create them. Binary mode keeps the
// bytes exact, which the size and hash checks depend on, and the temporary stream closes at the
// end of its statement, so the content is on disk when this returns.
void write(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Takes whole seconds and stores milliseconds, so 1700000000 here is expected back as
// 1700000000000 in `modified_ms`.
void set_mtime(const fs::path& p, std::int64_t seconds) {
  platform::File::open(p, {.write = true}).set_modified_ms(seconds * 1000);
}

// Feeds the content to the hasher in one piece; the expected value therefore does not depend on
// how `prepare_transfer` splits its reads.
std::string hash_of(std::string_view content) {
  ChunkedHasher h;
  h.update(as_bytes(content));
  return h.finish();
}

// Success gives an empty string, so a selection that is accepted by mistake fails the comparison
// with the expected message instead of passing unnoticed.
std::string error_of(const std::vector<fs::path>& selection) {
  try {
    prepare_transfer(selection);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Keeps the order of the entries and does not sort, so comparing its result also checks the order.
std::vector<std::string> paths_of(const Prepared& p) {
  std::vector<std::string> out;
  for (const auto& e : p.entries) out.push_back(e.path);
  return out;
}

TEST(PrepareTransfer, FilesAndFoldersBecomeSortedEntries) {
  test::TempDir dir;
  write(dir / "Docs" / "b.txt", "bee");
  write(dir / "Docs" / "sub" / "c.txt", "sea");
  // Folders without files leave no trace: the expected list below has three paths and none under
  // `Docs/empty`.
  fs::create_directories(dir / "Docs" / "empty" / "deeper");
  write(dir / "a.txt", "");
  // Zero is a date in its own right and has to come back as 0, not as a missing value.
  set_mtime(dir / "a.txt", 0);
  set_mtime(dir / "Docs" / "b.txt", 1700000000);
  auto prepared = prepare_transfer({dir / "a.txt", dir / "Docs"});
  EXPECT_EQ(paths_of(prepared),
            (std::vector<std::string>{"Docs/b.txt", "Docs/sub/c.txt", "a.txt"}));
  // `sources` runs parallel to `entries`: index i holds the path on disk of entry i. A sort that
  // moved one without the other would send the wrong bytes under a name.
  EXPECT_EQ(prepared.sources,
            (std::vector<fs::path>{dir / "Docs" / "b.txt", dir / "Docs" / "sub" / "c.txt",
                                   dir / "a.txt"}));
  EXPECT_EQ(prepared.entries[0].size, 3u);
  EXPECT_EQ(prepared.entries[0].hash, hash_of("bee"));
  EXPECT_EQ(prepared.entries[0].modified_ms, 1700000000000);
  EXPECT_EQ(prepared.entries[2].size, 0u);
  EXPECT_EQ(prepared.entries[2].hash, hash_of(""));
  EXPECT_EQ(prepared.entries[2].modified_ms, 0);
  // 3 for "bee", 3 for "sea" and 0 for the empty file.
  EXPECT_EQ(prepared.total, 6u);

  // The id is the hex SHA-256 of exactly this JSON text, so a change to how entries are serialized
  // changes the id of the same files.
  const std::string json = entries_to_json(prepared.entries);
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const std::uint8_t*>(json.data()), json.size(), digest);
  EXPECT_EQ(prepared.id, to_hex(ByteView(digest, sizeof digest)));
  // Untouched files have to give an equal result on a second run, id included.
  EXPECT_EQ(prepare_transfer({dir / "a.txt", dir / "Docs"}), prepared);
}

TEST(PrepareTransfer, SortsByBytesAndDatesBefore1970AreNone) {
  test::TempDir dir;
  // Names chosen so that byte order differs from a dictionary's: B is 0x42, Z is 0x5A, a is 0x61,
  // and the accented letter starts with 0xC3 in UTF-8. `sel/a` is a prefix of `sel/a.txt` and so
  // precedes it.
  write(dir / "sel" / "B.txt", "1");
  write(dir / "sel" / "a.txt", "22");
  write(dir / "sel" / "Z" / "x", "333");
  write(dir / "sel" / path_from_utf8("\u00e9"), "4");
  write(dir / "sel" / "a", "5");
  // One second before the epoch, stored as -1000 ms; `sel/a` is entry 2 in the sorted list.
  set_mtime(dir / "sel" / "a", -1);
  auto prepared = prepare_transfer({dir / "sel"});
  EXPECT_EQ(paths_of(prepared),
            (std::vector<std::string>{"sel/B.txt", "sel/Z/x", "sel/a", "sel/a.txt", "sel/\u00e9"}));
  EXPECT_FALSE(prepared.entries[2].modified_ms.has_value());
}

TEST(PrepareTransfer, LinksAreSkippedInsideFoldersAndRefusedWhenSelected) {
  test::TempDir dir;
  write(dir / "sel" / "real", "r");
  write(dir / "outside" / "secret", "s");
  // Both links lead out of the selection, one to a folder and one to a file. Following either
  // would add an entry besides `sel/real`.
  BRISVAN_SYMLINK_OR_SKIP(dir / "outside", dir / "sel" / "dirlink", true);
  BRISVAN_SYMLINK_OR_SKIP(dir / "outside" / "secret", dir / "sel" / "filelink");
  EXPECT_EQ(paths_of(prepare_transfer({dir / "sel"})), (std::vector<std::string>{"sel/real"}));
  EXPECT_EQ(error_of({dir / "sel" / "filelink"}), "Links are not supported");
  EXPECT_EQ(error_of({dir / "sel" / "dirlink"}), "Links are not supported");
}

TEST(PrepareTransfer, SelectionFailures) {
  test::TempDir dir;
  write(dir / "one" / "report.pdf", "1");
  write(dir / "two" / "report.pdf", "2");
  // Differs from the other two reports in case only, for the overlap check that ignores case.
  write(dir / "x" / "REPORT.PDF", "3");
  fs::create_directories(dir / "empty" / "inner");
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Makes the folder `one` fail as a whole, while selecting `one/report.pdf` by itself does not
  // touch the pipe.
  ASSERT_EQ(mkfifo((dir / "one" / "pipe").c_str(), 0600), 0);
  // POSIX allows a backslash in a file name, but a transfer path does not. The 0xFF byte in the
  // next name occurs nowhere in valid UTF-8.
  write(dir / "bad" / "a\\b", "x");
  write(dir / "bad2" / "\xff", "x");
#endif

  EXPECT_EQ(error_of({}), "No files to send");
  // Folders that hold only folders count as nothing to send, the same as an empty selection.
  EXPECT_EQ(error_of({dir / "empty"}), "No files to send");
  EXPECT_EQ(error_of({dir / "missing"}), "Selected file is missing");
  // An entry's path starts with the last component of the selected path; `..` and the root offer
  // no name for it.
  EXPECT_EQ(error_of({dir / "one" / ".."}), "Select a named file or folder");
  EXPECT_EQ(error_of({"/"}), "Select a named file or folder");
  // Each selected file is named by its last component alone, so both would arrive as `report.pdf`.
  EXPECT_EQ(error_of({dir / "one" / "report.pdf", dir / "two" / "report.pdf"}),
            "Overlapping file names");
  EXPECT_EQ(error_of({dir / "one" / "report.pdf", dir / "x" / "REPORT.PDF"}),
            "Overlapping file names");
#ifndef _WIN32
  // Never opened: reading a FIFO would block.
  EXPECT_EQ(error_of({dir / "fifo"}), "Source is not a regular file");
  EXPECT_EQ(error_of({dir / "one"}), "Source is not a regular file");
  EXPECT_EQ(error_of({dir / "bad"}), "Invalid file path: bad/a\\b");
  EXPECT_EQ(error_of({dir / "bad2"}), "File path is not valid Unicode");
#endif
}

// As the agent prepares: on a blocking pool thread, with free threads helping.
Prepared prepare_on_pool(runtime::Runtime& rt, const std::vector<fs::path>& selection) {
  // The lambda is a temporary that lives until the end of this full expression. `block_on` returns
  // only with the coroutine's result, so the captured references stay valid for as long as the
  // coroutine runs.
  return rt.block_on([&]() -> boost::asio::awaitable<Prepared> {
    co_return co_await runtime::run_blocking([&] { return prepare_transfer(selection); });
  }());
}

#ifndef _WIN32
// The pool's counterpart of `error_of`, with the empty string again standing for success.
std::string error_on_pool(runtime::Runtime& rt, const std::vector<fs::path>& selection) {
  try {
    prepare_on_pool(rt, selection);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}
#endif

TEST(PrepareTransfer, OnPoolThreadsTheResultAndTheFirstErrorAreAsOneByOne) {
  test::TempDir dir;
  // Files f1000 to f1299 have names of equal length, so byte order equals number order and entry i
  // is file i. Sizes are i bytes, except for 7, 107 and 207, which get 3 MiB more. The uneven
  // sizes let later files finish before earlier ones.
  for (int i = 0; i < 300; ++i) {
    const std::size_t size = i % 100 == 7 ? 3 * 1048576 + static_cast<std::size_t>(i) : static_cast<std::size_t>(i);
    write(dir / "many" / ("f" + std::to_string(1000 + i)), std::string(size, static_cast<char>('a' + i % 26)));
  }
  runtime::Runtime rt(1, 8);
  const Prepared alone = prepare_transfer({dir / "many"});
  const Prepared pooled = prepare_on_pool(rt, {dir / "many"});
  EXPECT_EQ(pooled.entries, alone.entries);
  EXPECT_EQ(pooled.sources, alone.sources);
  EXPECT_EQ(pooled.id, alone.id);
  // Checks one large file against its known content, since the two runs could agree and both be
  // wrong: 7 % 26 picks the letter h.
  EXPECT_EQ(pooled.entries[7].hash, hash_of(std::string(3 * 1048576 + 7, 'h')));
#ifndef _WIN32
  // Whichever thread meets its failure first, the failure reported is the first in order.
  fs::copy(dir / "many", dir / "early-bad", fs::copy_options::recursive);
  // Sorts between f1050 and f1051, well ahead of the FIFO f1250p, so the bad name has to win. The
  // second folder turns this round: its FIFO at f1010p precedes the bad name at f1200.
  write(dir / "early-bad" / "f1050\\x", "x");
  ASSERT_EQ(mkfifo((dir / "early-bad" / "f1250p").c_str(), 0600), 0);
  // Copied from `many` and not from `early-bad`, so it starts without the failures planted there.
  fs::copy(dir / "many", dir / "early-fifo", fs::copy_options::recursive);
  ASSERT_EQ(mkfifo((dir / "early-fifo" / "f1010p").c_str(), 0600), 0);
  write(dir / "early-fifo" / "f1200\\x", "x");
  // Thread timing varies between runs; a wrong choice of error could come out right once by
  // chance.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(error_on_pool(rt, {dir / "early-bad"}), "Invalid file path: early-bad/f1050\\x");
    EXPECT_EQ(error_on_pool(rt, {dir / "early-fifo"}), "Source is not a regular file");
  }
#endif
}

TEST(PrepareTransfer, AtMost20000Files) {
  test::TempDir dir;
  // In folders of 1,000: under Wine, creating a file takes longer the fuller its folder.
  for (int i = 0; i < 19999; ++i) {
    // Indexes 0 to 19998 fill folders 0 to 18 with 1000 files each and folder 19 with 999.
    auto folder = dir / "many" / std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directories(folder);
    std::ofstream(folder / std::to_string(i), std::ios::binary);
  }
  write(dir / "single", "");
  // 19999 files and `single` make exactly 20000, which is still accepted. `extra` brings the count
  // to 20001 and is refused.
  EXPECT_EQ(prepare_transfer({dir / "many", dir / "single"}).entries.size(), 20000u);
  write(dir / "extra", "");
  EXPECT_EQ(error_of({dir / "many", dir / "single", dir / "extra"}), "Choose at most 20000 files");
}

}  // namespace
}  // namespace brisvan::transfer
