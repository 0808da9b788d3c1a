#include "transfer/partials_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.hpp"
#include "platform/final_path.hpp"
#include "platform/temp_name.hpp"
#include "support/temp_dir.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/entry_json.hpp"
#include "transfer/links.hpp"
#include "transfer/paths.hpp"
#include "support/files.hpp"

namespace brisvan::transfer {
namespace {

namespace fs = std::filesystem;

const Uuid SENDER = parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
const std::string ID(64, 'c');

std::string hash_of(std::string_view content) {
  ChunkedHasher h;
  h.update(as_bytes(content));
  return h.finish();
}

// Size and hash come from the content, so a file written with the same content matches the entry.
Entry entry_for(std::string path, std::string_view content, std::optional<std::int64_t> ms = 7) {
  return Entry{std::move(path), content.size(), hash_of(content), ms};
}

// Keeps the free-space check out of tests about something else.
std::uint64_t plenty(const fs::path&) { return UINT64_MAX; }

struct PartialsFolderTest : ::testing::Test {
  test::TempDir dest;
  fs::path transfer_dir() const {
    // Spelled out here and not taken from the session, so the layout on disk is itself under test.
    return dest / ".brisvan-partials" / (SENDER.to_string() + "-" + ID);
  }
  PartialsFolder open(const std::vector<Entry>& entries, const FreeSpaceSource& free = plenty) {
    return open_receive_session(dest.path(), SENDER, ID, entries, free);
  }
};

TEST_F(PartialsFolderTest, FreshTransferCreatesTheFolderLockAndManifest) {
  std::vector<Entry> entries = {entry_for("a.txt", "aaa"),
                                entry_for("d/b.txt", "bb", std::nullopt)};
  auto session = open(entries);
  EXPECT_EQ(session.root, platform::final_path(dest.path()));
  EXPECT_EQ(session.transfer_dir, platform::final_path(transfer_dir()));
  EXPECT_TRUE(fs::is_regular_file(transfer_dir() / "transfer.lock"));
  EXPECT_EQ(test::read_file(transfer_dir() / "manifest.json"), entries_to_json(entries));
  // Zero means receive from the start; an entry with nothing left to receive has no offset at all.
  EXPECT_EQ(session.offsets, (std::vector<std::optional<std::uint64_t>>{0, 0}));
  EXPECT_EQ(part_path(session, 10), session.transfer_dir / "10.part");
  EXPECT_EQ(saved_marker_path(session.transfer_dir, 0), session.transfer_dir / "0.saved");
  EXPECT_EQ(read_manifest(transfer_dir() / "manifest.json"), entries);
}

// The receiving folder is saved as the system reports it, on Windows in the
// extended-length form ("\\?\C:\..."), which the standard library cannot walk.
TEST_F(PartialsFolderTest, OpensAndResolvesUnderTheFoldersFinalPath) {
  const fs::path root = platform::final_path(dest.path());
  auto session = open_receive_session(root, SENDER, ID, {entry_for("d/a.txt", "aaa")}, plenty);
  EXPECT_EQ(session.root, root);
  EXPECT_TRUE(fs::is_regular_file(transfer_dir() / "transfer.lock"));
  EXPECT_EQ(resolve_destination(root, "d/a.txt", true), root / "d" / "a.txt");
  EXPECT_TRUE(fs::is_directory(dest / "d"));
}

TEST_F(PartialsFolderTest, SecondOpenOfAHeldTransferIsRefused) {
  std::vector<Entry> entries = {entry_for("a", "x")};
  {
    // Named so that the lock is held to the end of this block; the open after it then succeeds.
    auto first = open(entries);
    try {
      open(entries);
      FAIL();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "This transfer is already open");
      EXPECT_TRUE(has_os_error_kind(e, OsErrorKind::LockHeld));
    }
  }
  EXPECT_NO_THROW(open(entries));
}

TEST_F(PartialsFolderTest, ResumeOffsetsFromPartFilesMarkersAndDestinations) {
  std::vector<Entry> entries = {
      entry_for("p5", "0123456789"),    // part of 5 bytes
      entry_for("p10", "0123456789"),   // part complete
      entry_for("p11", "0123456789"),   // part longer than the entry
      entry_for("folderpart", "0123"),  // 3.part is a folder
      entry_for("there.txt", "same"),   // identical file at its own place
      entry_for("marked", "saved"),     // marker names a matching file
      entry_for("stale", "12345678"),   // marker names an edited file, part of 2 bytes
      entry_for("differs", "abc"),      // another file at its place
  };
  open(entries);  // creates the folder
  auto dir = transfer_dir();
  test::write_file(dir / "0.part", "01234");
  test::write_file(dir / "1.part", "0123456789");
  test::write_file(dir / "2.part", "0123456789X");
  fs::create_directory(dir / "3.part");
  test::write_file(dest / "there.txt", "same");
  test::write_file(dest / "sub" / "marked (1)", "saved");
  test::write_file(dir / "5.saved", "sub/marked (1)");
  // The marker's matching file wins over this part: the expected offset is none, not 3.
  test::write_file(dir / "5.part", "sav");
  // Eight bytes like the entry's own content, so the size does not give the edit away and the hash
  // must. The marker then counts for nothing and the 2-byte part is used.
  test::write_file(dest / "stale (1)", "edited!!");
  test::write_file(dir / "6.saved", "stale (1)");
  test::write_file(dir / "6.part", "12");
  test::write_file(dest / "differs", "xyz");
  auto session = open(entries);
  // Parts up to the full size give their length, here 5 and 10. A part longer than its entry, or a
  // folder in its place, starts again at 0.
  EXPECT_EQ(session.offsets, (std::vector<std::optional<std::uint64_t>>{5, 10, 0, 0, std::nullopt,
                                                                        std::nullopt, 2, 0}));
}

TEST_F(PartialsFolderTest, ManifestMismatchAndUnreadableManifest) {
  std::vector<Entry> entries = {entry_for("a", "x", 1), entry_for("b", "y", 2)};
  open(entries);
  auto changed = entries;
  // A different time is enough for a mismatch, and so is a missing time or a missing entry.
  changed[1].modified_ms = 3;
  EXPECT_EQ(test::error_of([&] { open(changed); }), "The transfer no longer matches its original files");
  changed = entries;
  changed[0].modified_ms.reset();
  EXPECT_EQ(test::error_of([&] { open(changed); }), "The transfer no longer matches its original files");
  EXPECT_EQ(test::error_of([&] { open({entries[0]}); }),
            "The transfer no longer matches its original files");
  // Refused opens must leave the stored manifest as it was.
  EXPECT_EQ(read_manifest(transfer_dir() / "manifest.json"), entries);

  test::write_file(transfer_dir() / "manifest.json", "");
  EXPECT_EQ(test::error_of([&] { open(entries); }), "EOF while parsing a value at line 1 column 0");
  // An entry array with a fifth element is the reader's trailing-characters error.
  test::write_file(transfer_dir() / "manifest.json", "[[\"a\",1,\"" + entries[0].hash + "\",1,5]]");
  // A prefix test: rfind from position 0 can match nowhere but at the start, and the column is
  // left open.
  EXPECT_EQ(test::error_of([&] { open(entries); }).rfind("trailing characters at line 1 column ", 0), 0u);
  // A lock held by a failed call is released with it.
  test::write_file(transfer_dir() / "manifest.json", entries_to_json(entries));
  EXPECT_NO_THROW(open(entries));
}

TEST_F(PartialsFolderTest, FreeSpaceExactlyEnoughAndOneByteShort) {
  std::vector<Entry> entries = {entry_for("a", "0123456789"), entry_for("b", "abcde")};
  open(entries);
  test::write_file(transfer_dir() / "0.part", "0123");  // 6 + 5 bytes still needed
  fs::path asked;
  auto exactly = [&](const fs::path& p) {
    asked = p;
    return std::uint64_t{11};
  };
  EXPECT_NO_THROW(open(entries, exactly));
  // The space is asked for the destination itself, not for the partials folder in it.
  EXPECT_EQ(asked, platform::final_path(dest.path()));
  EXPECT_EQ(test::error_of([&] { open(entries, [](const fs::path&) { return std::uint64_t{10}; }); }),
            "Not enough free space on the receiving device");
  // Nothing left to receive passes on a full volume.
  test::write_file(dest / "a", "0123456789");
  test::write_file(dest / "b", "abcde");
  auto session = open(entries, [](const fs::path&) { return std::uint64_t{0}; });
  EXPECT_EQ(session.offsets,
            (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt}));
}

TEST_F(PartialsFolderTest, LinksAndBadMarkersAreErrors) {
  std::vector<Entry> entries = {entry_for("a", "x")};
  // The text may depend on the system, so it is enough that there is one.
  EXPECT_NE(test::error_of([&] { open_receive_session(dest / "missing", SENDER, ID, entries, plenty); }),
            "");
  open(entries);
  // The path in a marker is checked too and cannot lead out of the destination.
  test::write_file(transfer_dir() / "0.saved", "../escape");
  EXPECT_EQ(test::error_of([&] { open(entries); }), "Invalid file path: ../escape");
  fs::remove(transfer_dir() / "0.saved");
  // The target does not exist, so a check that followed the link would find nothing and miss it.
  BRISVAN_SYMLINK_OR_SKIP(dest / "elsewhere", transfer_dir() / "0.part");
  EXPECT_EQ(test::error_of([&] { open(entries); }), "Links are not supported");
  fs::remove(transfer_dir() / "0.part");

  // A second destination, because the first already has a real partials folder under that name.
  test::TempDir other;
  fs::create_directory(other / "target");
  BRISVAN_SYMLINK_OR_SKIP(other / "target", other / ".brisvan-partials", true);
  EXPECT_EQ(test::error_of([&] { open_receive_session(other.path(), SENDER, ID, entries, plenty); }),
            "Links are not supported");
}


// Each file of the transfer folder, and the folder itself, as a link to a file
// or folder elsewhere: refused, and what it names is left as it was.
TEST_F(PartialsFolderTest, LinksAtEveryFileOfTheTransferFolderAreRefused) {
  std::vector<Entry> entries = {entry_for("a", "0123456789")};
  test::TempDir outside;
  test::write_file(outside / "victim", "precious");
  for (const char* name : {"transfer.lock", "manifest.json", "0.saved", "0.part", ""}) {
    SCOPED_TRACE(name);
    open(entries);
    const fs::path at = *name ? transfer_dir() / name : transfer_dir();
    const fs::path aside = at.string() + ".aside";
    const bool was_there = fs::exists(at);
    if (was_there) fs::rename(at, aside);
    BRISVAN_SYMLINK_OR_SKIP(*name ? outside / "victim" : outside.path(), at, !*name);
    EXPECT_EQ(test::error_of([&] { open(entries); }), "Links are not supported");
    fs::remove(at);
    if (was_there) fs::rename(aside, at);
    EXPECT_EQ(test::read_file(outside / "victim"), "precious");
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(outside.path())) count += e.exists() ? 1 : 0;
    EXPECT_EQ(count, 1u);
  }
}

// What a write cut short left in the transfer folder goes when the next session
// opens it, a link of that name as a link; the rest stays and the plan resumes.
TEST_F(PartialsFolderTest, LeftoverTemporaryFilesGoWhenTheNextSessionOpens) {
  std::vector<Entry> entries = {entry_for("a", "0123456789")};
  open(entries);
  test::TempDir outside;
  test::write_file(outside / "target", "elsewhere");
  const std::string left = platform::random_temp_name();
  const std::string linked = platform::random_temp_name();
  test::write_file(transfer_dir() / left, "{\"half\":");
  test::write_file(transfer_dir() / "0.part", "0123");
  // Where no link can be made the rest still holds.
  test_links::make_symlink(outside / "target", transfer_dir() / linked);
  const auto manifest = test::read_file(transfer_dir() / "manifest.json");
  std::vector<std::string> failures;
  auto session = open_receive_session(dest.path(), SENDER, ID, entries, plenty,
                                      [&](const std::exception& e) { failures.push_back(error_chain(e)); });
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(session.offsets, (std::vector<std::optional<std::uint64_t>>{4}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(transfer_dir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0.part", "manifest.json", "transfer.lock"}));
  EXPECT_EQ(test::read_file(transfer_dir() / "manifest.json"), manifest);
  EXPECT_EQ(test::read_file(outside / "target"), "elsewhere");
}

}  // namespace
}  // namespace brisvan::transfer
