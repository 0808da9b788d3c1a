#include "platform/folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/error.hpp"
#include "platform/atomic_write.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "transfer/links.hpp"

namespace brisvan::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A held folder whose path is swapped for a link to another folder keeps its
// work in itself; the swap shows in is_at.
TEST(Folder, WorkStaysInTheHeldFolderWhenItsPathBecomesALink) {
  test::TempDir dir, outside;
  BRISVAN_SYMLINK_OR_SKIP(outside.path(), dir / "probe", true);
  fs::create_directory(dir / "held");
  Folder held = Folder::open(dir / "held");
  EXPECT_TRUE(held.is_at(dir / "held"));
  std::error_code ec;
  fs::rename(dir / "held", dir / "moved", ec);
#ifdef _WIN32
  // Windows keeps a held folder where it is; that is the guarantee there.
  if (ec) GTEST_SKIP() << "a held folder cannot be renamed here";
#endif
  ASSERT_FALSE(ec) << ec.message();
  fs::rename(dir / "probe", dir / "held");
  EXPECT_EQ(test::error_of([&] { held.is_at(dir / "held"); }), "Links are not supported");

  write_file_atomically(held, "marker", as_bytes("saved"));
  held.open_file("part", {.write = true, .create = true}).write_all(as_bytes("data"));
  Folder sub = held.open_folder("sub", true);
  held.rename_no_replace("part", sub, "landed");
  EXPECT_EQ(test::read_file(dir / "moved" / "marker"), "saved");
  EXPECT_EQ(test::read_file(dir / "moved" / "sub" / "landed"), "data");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(names_in(dir / "moved"), (std::vector<std::string>{"marker", "sub"}));
}

// Every call on a name that is a link refuses it, to a file and to a folder alike,
// and what it names stays as it was.
TEST(Folder, NamesThatAreLinksAreNeverFollowed) {
  test::TempDir dir, outside;
  test::write_file(outside / "victim", "precious");
  fs::create_directory(outside / "folder");
  Folder held = Folder::open(dir.path());
  BRISVAN_SYMLINK_OR_SKIP(outside / "victim", dir / "to-file");
  BRISVAN_SYMLINK_OR_SKIP(outside / "folder", dir / "to-folder", true);
  test::write_file(dir / "real", "mine");
  File real = held.open_file("real", {.read = true});
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> call;
  };
  const Case cases[] = {
      {"open for writing", [&](const fs::path& n) { held.open_file(n, {.read = true, .write = true, .create = true}); }},
      {"open for reading", [&](const fs::path& n) { held.open_file(n, {.read = true}); }},
      {"open as a folder", [&](const fs::path& n) { held.open_folder(n, false); }},
      {"open or make as a folder", [&](const fs::path& n) { held.open_folder(n, true); }},
      {"open by path", [&](const fs::path& n) { Folder::open(dir / n); }},
      {"compare with an open file", [&](const fs::path& n) { held.holds(n, real); }},
  };
  for (const auto& c : cases) {
    for (const fs::path name : {"to-file", "to-folder"}) {
      SCOPED_TRACE(std::string(c.name) + " " + name.string());
      const std::string error = test::error_of([&] { c.call(name); });
      // A folder opened as a file fails before anything can be followed, as a folder.
      if (name == "to-folder" && std::string(c.name).rfind("open for", 0) == 0 && error != "Links are not supported") {
        EXPECT_NE(error, "");
      } else {
        EXPECT_EQ(error, "Links are not supported");
      }
    }
  }
  EXPECT_EQ(held.entry("to-file").kind, EntryKind::Link);
  EXPECT_EQ(held.entry("missing").kind, EntryKind::Missing);
  EXPECT_TRUE(held.holds("real", real));
  EXPECT_FALSE(held.holds("missing", real));
  EXPECT_EQ(test::read_file(outside / "victim"), "precious");
  EXPECT_EQ(names_in(outside.path()), (std::vector<std::string>{"folder", "victim"}));
  EXPECT_TRUE(fs::is_empty(outside / "folder"));
}

TEST(Folder, RenameNoReplaceKeepsBothWhenTheTargetExists) {
  test::TempDir dir;
  Folder held = Folder::open(dir.path());
  test::write_file(dir / "a", "a");
  test::write_file(dir / "b", "b");
  try {
    held.rename_no_replace("a", held, "b");
    ADD_FAILURE() << "replaced";
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::AlreadyExists);
  }
  EXPECT_EQ(test::read_file(dir / "a"), "a");
  EXPECT_EQ(test::read_file(dir / "b"), "b");
  // A file put in place of the one held open is told apart from it.
  File a = held.open_file("a", {.read = true});
  held.rename_no_replace("a", held, "c");
  held.rename_replace("b", "a");
  EXPECT_FALSE(held.holds("a", a));
  EXPECT_TRUE(held.holds("c", a));
}

#ifndef _WIN32
TEST(Folder, OnlyRegularFilesAreOpened) {
  test::TempDir dir;
  Folder held = Folder::open(dir.path());
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Read-only: a plain open would wait for a writer for ever.
  EXPECT_EQ(test::error_of([&] { held.open_file("fifo", {.read = true}); }), "Not a regular file");
  fs::create_directory(dir / "folder");
  EXPECT_NE(test::error_of([&] { held.open_file("folder", {.read = true}); }), "");
  test::write_file(dir / "file", "x");
  EXPECT_NE(test::error_of([&] { Folder::open(dir / "file"); }), "");
  EXPECT_NE(test::error_of([&] { held.open_folder("file", true); }), "");
}
#endif

// Names of the temporary-file pattern that are files or links go; everything
// else stays, and a link's target is never touched.
TEST(LeftoverTempFiles, OnlyTemporaryFilesAndLinksOfThatNameGo) {
  for (bool by_handle : {true, false}) {
    SCOPED_TRACE(by_handle ? "held folder" : "path");
    test::TempDir dir, outside;
    test::write_file(outside / ".tmpTARGET", "target");
    const std::vector<std::string> kept = {".tmpAb12C", ".tmpAb12Cd3", "x.tmpAb12Cd", ".tmpAb-2Cd", ".TMPAb12Cd",
                                           "agent.json", "manifest.json"};
    for (const auto& name : kept) test::write_file(dir / name, name);
    fs::create_directory(dir / ".tmpFolder");
    test::write_file(dir / ".tmpFolder" / ".tmpInside", "inside");
    test::write_file(dir / ".tmpAb12Cd", "half written");
    test::write_file(dir / ".tmp000000", "");
    // Where no link can be made the rest still holds.
    transfer::test_links::make_symlink(outside / ".tmpTARGET", dir / ".tmpLinkTo");
    std::vector<std::string> failures;
    auto failed = [&](const std::exception& e) { failures.push_back(error_chain(e)); };
    if (by_handle) {
      remove_leftover_temp_files(Folder::open(dir.path()), failed);
    } else {
      remove_leftover_temp_files(dir.path(), failed);
    }
    EXPECT_TRUE(failures.empty());
    auto expected = kept;
    expected.push_back(".tmpFolder");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(test::read_file(dir / ".tmpFolder" / ".tmpInside"), "inside");
    EXPECT_EQ(test::read_file(outside / ".tmpTARGET"), "target");
  }
}

#ifndef _WIN32
// A removal that fails is reported and the sweep goes on: in a child of its own
// mount namespace, where the folder is mounted read-only.
TEST(LeftoverTempFiles, AFailedRemovalIsReportedAndTheRestGoOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  for (bool by_handle : {true, false}) {
    SCOPED_TRACE(by_handle ? "held folder" : "path");
    test::TempDir dir;
    fs::create_directory(dir / "ro");
    test::write_file(dir / "ro" / ".tmpAAAAAA", "");
    test::write_file(dir / "ro" / ".tmpBBBBBB", "");
    const std::string ro = (dir / "ro").string();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 10;
      if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
          ::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
        std::vector<std::string> failures;
        auto failed = [&](const std::exception& e) { failures.push_back(error_chain(e)); };
        if (by_handle) {
          remove_leftover_temp_files(Folder::open(ro), failed);
        } else {
          remove_leftover_temp_files(ro, failed);
        }
        const std::string suffix = "\": Read-only file system (os error 30)";
        code = failures.size() == 2 ? 0 : 11;
        for (const auto& f : failures) {
          if (f.rfind("Could not remove the leftover file \"" + ro + "/.tmp", 0) != 0 ||
              f.substr(f.size() - suffix.size()) != suffix) {
            code = 12;
          }
        }
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(names_in(dir / "ro"), (std::vector<std::string>{".tmpAAAAAA", ".tmpBBBBBB"}));
  }
}
#endif

}  // namespace
}  // namespace brisvan::platform
