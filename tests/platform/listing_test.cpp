/*
 * Checks list_folder_entries and set_listed_creation_time on both platforms, with expectations
 * varied where links, clocks or file systems differ. The tests rely mainly on the order of
 * creation times: short sleeps keep the entries apart, and by_name turns each listing into a map
 * for lookup. The two tests that need real creation times are skipped under Wine.
 */
#include "platform/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/error.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

using namespace std::chrono_literals;

// Lookup by name frees the tests from the listing's order. A name listed twice would keep its last
// entry.
std::map<std::string, ListedEntry> by_name(const std::vector<ListedEntry>& entries) {
  std::map<std::string, ListedEntry> out;
  for (const auto& e : entries) out[e.name.string()] = e;
  return out;
}

// Wine reports a file's creation time from what Linux keeps, which a write
// changes and which cannot be set.
bool creation_times_are_emulated() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one in Windows does not. GetModuleHandleW adds no
  // reference, so there is nothing to release.
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(ListFolderEntries, NamesKindsAndCreationTimes) {
  if (creation_times_are_emulated()) GTEST_SKIP() << "Wine cannot keep or set creation times";
  test::TempDir dir;
  // Taken before the first file is made, as the lower bound for its creation time.
  auto before = now_ns();
  test::write_file(dir / "first.json", "1");
  // The pause has to exceed the file system's clock step; otherwise two entries could get equal
  // times and the strict comparisons below would fail.
  std::this_thread::sleep_for(30ms);
  std::filesystem::create_directory(dir / "folder");
  std::this_thread::sleep_for(30ms);
  test::write_file(dir / "second.json", "2");
#ifndef _WIN32
  std::filesystem::create_symlink(dir / "first.json", dir / "link.json");
#endif
  auto entries = by_name(list_folder_entries(dir.path()));
#ifndef _WIN32
  // The count is asserted first because operator[] on the map would quietly insert a default entry
  // for a missing name.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries["link.json"].kind, EntryKind::Link);
#else
  ASSERT_EQ(entries.size(), 3u);
#endif
  EXPECT_EQ(entries["first.json"].kind, EntryKind::File);
  EXPECT_EQ(entries["folder"].kind, EntryKind::Folder);
  EXPECT_EQ(entries["second.json"].kind, EntryKind::File);
  // File-system clocks may run a tick behind the system clock.
  EXPECT_GT(entries["first.json"].created_ns, before - 20'000'000);
  EXPECT_LT(entries["first.json"].created_ns, entries["folder"].created_ns);
  EXPECT_LT(entries["folder"].created_ns, entries["second.json"].created_ns);
  // The slack of 20'000'000 ns is 20 ms, shorter than the 30 ms pauses.
  EXPECT_LT(entries["second.json"].created_ns, now_ns() + 20'000'000);

  // Writing to a file does not make it newer.
  std::this_thread::sleep_for(30ms);
  test::write_file(dir / "first.json", "changed");
  // The folder is listed afresh, while entries still holds the times from before the write.
  EXPECT_EQ(by_name(list_folder_entries(dir.path()))["first.json"].created_ns, entries["first.json"].created_ns);
}

TEST(ListFolderEntries, AFileWrittenAnewCanKeepItsPredecessorsTime) {
  if (creation_times_are_emulated()) GTEST_SKIP() << "Wine cannot keep or set creation times";
  test::TempDir dir;
  test::write_file(dir / "job.json", "1");
  std::this_thread::sleep_for(30ms);
  test::write_file(dir / "later.json", "2");
  // The old time must be read now, as it is replaced together with the file by the rename below.
  auto created = by_name(list_folder_entries(dir.path()))["job.json"].created_ns;
  std::this_thread::sleep_for(30ms);
  test::write_file(dir / "job.tmp", "1 again");
  std::filesystem::rename(dir / "job.tmp", dir / "job.json");
  auto entries = by_name(list_folder_entries(dir.path()));
#ifndef _WIN32  // NTFS may hand the replaced file's creation time on by itself (tunnelling)
  EXPECT_GT(entries["job.json"].created_ns, entries["later.json"].created_ns);
#endif

  // Putting the old time back places job.json before later.json again, although its content was
  // written last.
  set_listed_creation_time(dir / "job.json", created);
  entries = by_name(list_folder_entries(dir.path()));
  // Windows keeps 100-ns ticks.
  EXPECT_LE(entries["job.json"].created_ns, created);
  // Together with the check above, this allows a loss of less than 100 ns, and only downwards.
  EXPECT_GT(entries["job.json"].created_ns, created - 100);
  EXPECT_LT(entries["job.json"].created_ns, entries["later.json"].created_ns);
  // Setting the time must leave the content alone.
  EXPECT_EQ(test::read_file(dir / "job.json"), "1 again");
}

TEST(ListFolderEntries, FailuresAreOsErrors) {
  test::TempDir dir;
  EXPECT_EQ(test::os_error_kind_of([&] { list_folder_entries(dir / "missing"); }), OsErrorKind::NotFound);
  EXPECT_EQ(test::os_error_kind_of([&] { set_listed_creation_time(dir / "missing", 0); }), OsErrorKind::NotFound);
  // An empty folder gives an empty list, not an error.
  EXPECT_TRUE(list_folder_entries(dir.path()).empty());
}

}  // namespace
}  // namespace brisvan::platform
