/*
 * Exercises File on POSIX systems: open options and their error kinds, positioned reads and
 * writes, ownership of the descriptor, exclusive locks and modified times. Each test declares its
 * TempDir before any File, so the handles are closed before the folder object is destroyed.
 * Expected failures are mostly turned into an OsErrorKind by test::os_error_kind_of and compared.
 * The lock test across processes forks a child, whose exit status carries the result back to the
 * parent.
 */
#ifndef _WIN32  // the Win32 side has its own *_win32_test.cpp files
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

using test::TempDir;

// The stream is a temporary, so the file is flushed and closed at the end of the statement, before
// the caller goes on.
void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(FileTest, OpenOptionsCreateExclusivelyAndReportKinds) {
  TempDir dir;
  auto p = dir / "a.bin";
  EXPECT_EQ(test::os_error_kind_of([&] { File::open_read(p); }), OsErrorKind::NotFound);
  File f = File::open(p, {.write = true, .create_new = true});
  f.write_all(as_bytes("hello"));
  EXPECT_EQ(test::os_error_kind_of([&] { File::open(p, {.write = true, .create_new = true}); }),
            OsErrorKind::AlreadyExists);
  // create keeps the content, truncate drops it
  File::open(p, {.write = true, .create = true});
  EXPECT_EQ(File::open_read(p).size(), 5u);
  File::open(p, {.write = true, .truncate = true});
  EXPECT_EQ(File::open_read(p).size(), 0u);
  // no access at all, or creating without write access, is refused up front
  EXPECT_EQ(test::os_error_kind_of([&] { File::open(p, {}); }), OsErrorKind::InvalidInput);
  EXPECT_EQ(test::os_error_kind_of([&] { File::open(dir / "new", {.read = true, .create = true}); }),
            OsErrorKind::InvalidInput);
  // The refusal has to come before the file system is touched: a rejected create leaves no empty
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

TEST(FileTest, ReadWriteSeekLengthAndAppend) {
  TempDir dir;
  auto p = dir / "data";
  {
    File f = File::open(p, {.read = true, .write = true, .create = true});
    f.write_all(as_bytes("0123456789"));
    f.seek(3);
    std::uint8_t buf[4];
    ASSERT_EQ(f.read_full(buf), 4u);
    EXPECT_EQ(as_text(buf), "3456");
    // Reading 4 bytes from offset 3 left the position at 7, which is past the new end of 5; hence
    // the seek to 0 before the next read.
    f.set_len(5);
    EXPECT_EQ(f.size(), 5u);
    f.seek(0);
    std::uint8_t all[16];
    // With a 16-byte buffer, read_full stops at the end of the file and returns the 5 bytes it
    // got; the read after it returns 0, which marks the end.
    EXPECT_EQ(f.read_full(all), 5u);
    EXPECT_EQ(f.read(all), 0u);
    f.flush_to_disk();
  }
  {
    // Append alone counts as write access, and the new handle's bytes land after "01234" without a
    // seek.
    File f = File::open(p, {.append = true});
    f.write_all(as_bytes("xy"));
  }
  File f = File::open_read(p);
  std::uint8_t all[16];
  EXPECT_EQ(as_text({all, f.read_full(all)}), "01234xy");
  EXPECT_EQ(test::os_error_kind_of([&] { f.write_all(as_bytes("no")); }), OsErrorKind::Other);  // EBADF
}

TEST(FileTest, HandlesAreNotInheritedAcrossExec) {
  TempDir dir;
  File f = File::open(dir / "x", {.write = true, .create = true});
  int flags = ::fcntl(f.native_handle(), F_GETFD);
  // A failed fcntl gives -1, which has every bit set and would pass the FD_CLOEXEC check below, so
  // this must stop the test first.
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(FileTest, MoveTransfersOwnershipAndCloseIsFinal) {
  TempDir dir;
  File a = File::open(dir / "x", {.write = true, .create = true});
  int fd = a.native_handle();
  File b = std::move(a);
  // The source gives up the descriptor in the move; otherwise both destructors would close the
  // same number.
  EXPECT_FALSE(a.is_open());
  EXPECT_EQ(b.native_handle(), fd);
  b.close();
  EXPECT_FALSE(b.is_open());
  // Nothing is opened between the close and this call, so the number has not been handed out again
  // and F_GETFD must fail. The second close below has to do nothing.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // really closed, and only once
  b.close();
}

TEST(FileTest, LockRefusesASecondHandleInThisProcess) {
  TempDir dir;
  auto p = dir / "transfer.lock";
  File first = File::open(p, {.read = true, .write = true, .create = true});
  first.try_lock_exclusive();
  // A lock owned by the process, like a classic fcntl record lock, would let this second handle
  // through; the lock has to belong to the open file.
  File second = File::open(p, {.read = true, .write = true});
  try {
    second.try_lock_exclusive();
    FAIL() << "second lock taken";
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::LockHeld);
  }
  first.unlock();
  second.try_lock_exclusive();
  EXPECT_EQ(test::os_error_kind_of([&] { first.try_lock_exclusive(); }), OsErrorKind::LockHeld);
  // Closing the holder releases the lock.
  second.close();
  first.try_lock_exclusive();
}

// Runs f in a child process and returns its exit status.
int in_child(const std::function<int()>& f) {
  pid_t pid = ::fork();
  // The child must leave through _exit: returning would run the rest of the test program, and the
  // test's destructors, a second time.
  if (pid == 0) {
    // 99 remains the exit status when f throws, which keeps that case apart from the results 0 to
    // 2 used below.
    int code = 99;
    try {
      code = f();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS is valid only after a normal exit; a child killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileTest, LockRefusesAnotherProcess) {
  TempDir dir;
  auto p = dir / "transfer.lock";
  File held = File::open(p, {.read = true, .write = true, .create = true});
  held.try_lock_exclusive();
  // The child opens its own handle, because a descriptor inherited through fork shares the
  // parent's open file and could share its lock. Exit status 0 means taken, 1 held, 2 some other
  // error.
  auto try_in_child = [&] {
    return in_child([&] {
      File mine = File::open(p, {.read = true, .write = true});
      try {
        mine.try_lock_exclusive();
        return 0;
      } catch (const OsError& e) {
        return e.kind() == OsErrorKind::LockHeld ? 1 : 2;
      }
    });
  };
  EXPECT_EQ(try_in_child(), 1);
  held.unlock();
  EXPECT_EQ(try_in_child(), 0);
}

TEST(FileTest, ModifiedTimeIsSetWithoutTouchingAccessTime) {
  TempDir dir;
  auto p = dir / "t";
  write_text(p, "x");
  // The first entry sets the access time to a known value, the second leaves the modified time
  // alone through UTIME_OMIT.
  struct timespec access[2] = {{1000000000, 123000000}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), access, 0), 0);

  // Negative times need care because tv_nsec cannot be negative: -1500 ms is stored as -2 s plus
  // 500000000 ns.
  const std::int64_t times[] = {1700000000123, 0, -1, -1500, 86400000};
  for (std::int64_t ms : times) {
    SCOPED_TRACE(ms);
    File f = File::open(p, {.write = true});
    f.set_modified_ms(ms);
    EXPECT_EQ(f.modified_ms(), ms);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123000000);
  }
}

TEST(FileTest, PathWithNulIsRefusedNotTruncated) {
  TempDir dir;
  write_text(dir / "a", "x");
  // The explicit length 2 keeps the NUL in the string. Cut at the NUL, the path would name the
  // existing file "a", and the truncating open would empty it; the size check at the end rules
  // that out.
  std::filesystem::path bad = (dir / "a").native() + std::string("\0b", 2);
  try {
    File::open(bad, {.write = true, .truncate = true});
    FAIL() << "opened";
  } catch (const OsError& e) {
    EXPECT_EQ(e.code(), EINVAL);
    EXPECT_EQ(e.kind(), OsErrorKind::InvalidInput);
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "a"), 1u);
}

}  // namespace
}  // namespace brisvan::platform
#endif
