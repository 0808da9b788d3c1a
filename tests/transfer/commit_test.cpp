/*
 * Checks the last step of receiving a file: moving a finished part file to a free name in the
 * destination and recording that name in a marker. In the fixture, prepare opens a session for one
 * entry and fills its part file directly, then finish hands the file over as a transfer would. The
 * tests then look at the destination, the marker and whether the part file is gone. Further tests
 * check on their own how candidate names are built and which times can be set.
 */
#include "transfer/commit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.hpp"
#include "platform/metadata.hpp"
#include "support/temp_dir.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/links.hpp"
#include "transfer/paths.hpp"
#include "support/files.hpp"

namespace brisvan::transfer {
namespace {

namespace fs = std::filesystem;

const Uuid SENDER = parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e");

std::string hash_of(std::string_view content) {
  ChunkedHasher h;
  h.update(as_bytes(content));
  return h.finish();
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct CommitTest : ::testing::Test {
  test::TempDir dest;
  std::shared_ptr<const PartialsFolder> session;
  // Each prepare takes the next letter, so a second call in the same test opens a different
  // session instead of resuming the first.
  char next_id = 'a';

  // Opens the session for one entry with the given content in its part file.
  Entry prepare(const std::string& path, std::string_view content,
                std::optional<std::int64_t> ms = std::nullopt) {
    Entry entry{path, content.size(), hash_of(content), ms};
    // Releases the previous session before the next one is opened in the same destination.
    // Assignment alone would keep the old one alive until the new one had been built.
    session.reset();
    // The callback reports unlimited free space, so opening the session does not depend on the
    // disk the tests run on.
    session = std::make_shared<const PartialsFolder>(
        open_receive_session(dest.path(), SENDER, std::string(64, next_id++), {entry},
                             [](const fs::path&) { return UINT64_MAX; }));
    test::write_file(part_path(*session, 0), content);
    return entry;
  }
  void finish(const Entry& entry) {
    auto part = platform::File::open(part_path(*session, 0), {.read = true, .write = true});
    // The open file is moved in, so the fixture holds no handle to it afterwards. The session
    // stays shared, which lets the tests look up the part and marker paths after the call.
    finish_received_file(entry, std::move(part), session, 0);
  }
  std::string marker() const { return test::read_file(saved_marker_path(session->transfer_dir, 0)); }
};

TEST_F(CommitTest, SavesUnderItsOwnPathCreatingFolders) {
  auto entry = prepare("docs/report.pdf", "pdf!");
  finish(entry);
  EXPECT_EQ(test::read_file(dest / "docs" / "report.pdf"), "pdf!");
  EXPECT_EQ(marker(), "docs/report.pdf");
  EXPECT_FALSE(fs::exists(part_path(*session, 0)));
}

TEST_F(CommitTest, TakenNamesGiveTheNextFreeCandidate) {
  test::write_file(dest / "report.pdf", "other");
  // With the plain name, 1 to 9 and the folder at 10 all taken, the first free candidate is 11.
  for (int n = 1; n <= 9; ++n) test::write_file(dest / ("report (" + std::to_string(n) + ").pdf"), "other");
  fs::create_directory(dest / "report (10).pdf");  // a folder counts as taken
  auto entry = prepare("report.pdf", "mine");
  finish(entry);
  EXPECT_EQ(test::read_file(dest / "report (11).pdf"), "mine");
  EXPECT_EQ(marker(), "report (11).pdf");
  EXPECT_EQ(test::read_file(dest / "report.pdf"), "other");
}

TEST_F(CommitTest, IdenticalFileUnderACandidateIsReused) {
  test::write_file(dest / "report.pdf", "other");
  test::write_file(dest / "report (1).pdf", "mine");
  auto entry = prepare("report.pdf", "mine");
  finish(entry);
  // The plain name holds other content and is passed over, but "report (1).pdf" already equals the
  // received file. The marker points to it, the part file is removed and no second copy appears.
  EXPECT_EQ(marker(), "report (1).pdf");
  EXPECT_FALSE(fs::exists(part_path(*session, 0)));
  EXPECT_FALSE(fs::exists(dest / "report (2).pdf"));
}

TEST_F(CommitTest, SetsTheSendersTimeOnlyWhenRepresentable) {
  auto entry = prepare("a", "x", 0);
  finish(entry);
  EXPECT_EQ(platform::symlink_metadata(dest / "a").modified_ms, 0);
  entry = prepare("b", "y", 1234567890123);
  finish(entry);
  EXPECT_EQ(platform::symlink_metadata(dest / "b").modified_ms, 1234567890123);

  EXPECT_TRUE(settable_modified_ms(0));
  // The largest time accepted; one millisecond more is refused, as is anything negative tried
  // here.
  EXPECT_TRUE(settable_modified_ms(910692730085477));
  EXPECT_FALSE(settable_modified_ms(910692730085478));
  EXPECT_FALSE(settable_modified_ms(-1));
  EXPECT_FALSE(settable_modified_ms(INT64_MAX));
}

TEST(CandidatePath, NamesAndTheirSuffixes) {
  struct Case {
    std::string path;
    int n;
    std::string expected;
  };
  // The number goes before the last dot of the last path component. A dot that starts the name
  // does not begin an extension, so ".gitignore" gets its number at the end, while "..x" splits
  // into "." and ".x".
  const std::vector<Case> cases = {
      {"report.pdf", 1, "report (1).pdf"}, {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {".gitignore", 1, ".gitignore (1)"}, {"README", 1, "README (1)"},
      {"d/e/x.y", 10, "d/e/x (10).y"},     {"..x", 2, ". (2).x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidate_path(check_relative_path(c.path), c.n), check_relative_path(c.expected))
        << c.path;
  }
}

TEST(CandidatePath, CutsTheStemToTheLongestName) {
  // 255 units with ".txt": stem + " (1).txt" is cut to exactly 255 units.
  auto name = repeat("a", 251) + ".txt";
  auto got = candidate_path(check_relative_path(name), 1).string();
  // The suffix " (1).txt" takes 8 of the 255 units, which leaves 247 for the stem.
  EXPECT_EQ(got, repeat("a", 247) + " (1).txt");
  // A character outside the BMP is dropped whole when one unit is left.
  name = repeat("a", 246) + "\U0001F600" + ".txt";
  got = candidate_path(check_relative_path(name), 1).string();
  // The emoji takes two UTF-16 units, so the stem has 248 where 247 fit. Cutting at 247 would
  // leave half a surrogate pair, so the result ends up one unit short of the limit.
  EXPECT_EQ(got, repeat("a", 246) + " (1).txt");
  // An extension of 95 units is kept up to a suffix of 100 units, dropped above.
  std::string ext = "." + repeat("e", 95);
  got = candidate_path(check_relative_path("s" + ext), 1).string();
  // With its dot the extension has 96 units. Adding " (1)" makes 100, which is kept; " (10)" makes
  // 101, so the extension is dropped.
  EXPECT_EQ(got, "s (1)" + ext);
  got = candidate_path(check_relative_path("s" + ext), 10).string();
  EXPECT_EQ(got, "s (10)");
}

#ifndef _WIN32  // 10,000 files take minutes under Wine
TEST_F(CommitTest, NoFreeNameLeavesThePartFile) {
  test::write_file(dest / "f", "other");
  // The plain name counts as one candidate, so the numbered ones stop at MAX_NAME_CANDIDATES - 1.
  for (int n = 1; n < MAX_NAME_CANDIDATES; ++n)
    test::write_file(dest / ("f (" + std::to_string(n) + ")"), "x");
  auto entry = prepare("f", "mine");
  EXPECT_EQ(test::error_of([&] { finish(entry); }), "No available name for f");
  // The received bytes survive the failure, so they need not be sent again once a name is free.
  EXPECT_EQ(test::read_file(part_path(*session, 0)), "mine");
}
#endif

TEST_F(CommitTest, LinksAndFilesInTheWayAreRefused) {
  auto entry = prepare("plain/a", "x");
  // The obstacle appears only after the session is open, so it is finish that has to notice it.
  test::write_file(dest / "plain", "file");
  EXPECT_EQ(test::error_of([&] { finish(entry); }), "A file blocks the destination folder");

  test::TempDir elsewhere;
  entry = prepare("linked/a", "x");
  BRISVAN_SYMLINK_OR_SKIP(elsewhere.path(), dest / "linked", true);
  EXPECT_EQ(test::error_of([&] { finish(entry); }), "Links are not supported");
  // Nothing was written through the link to the folder outside the destination.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_TRUE(fs::exists(part_path(*session, 0)));
}

}  // namespace
}  // namespace brisvan::transfer
