#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "platform/environment.hpp"
#include "platform/win32_test_support.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

File open_lock_file(const std::filesystem::path& path) {
  return File::open(path, {.read = true, .write = true, .create = true});
}

// "held" when another holder kept this handle from the lock, "taken" when it got it.
std::string try_lock(File& file) {
  try {
    file.try_lock_exclusive();
    return "taken";
  } catch (const OsError& e) {
    if (e.kind() == OsErrorKind::LockHeld) return "held";
    return std::string("error: ") + e.what();
  }
}

TEST(FileLock, SecondHandleOfTheSameProcessIsRefusedUntilUnlock) {
  test::TempDir dir;
  auto path = dir / "transfer.lock";
  File first = open_lock_file(path);
  first.try_lock_exclusive();
  File second = open_lock_file(path);
  EXPECT_EQ(try_lock(second), "held");
  // The holder itself cannot stack a second exclusive lock either.
  EXPECT_EQ(try_lock(first), "held");
  first.unlock();
  EXPECT_EQ(try_lock(second), "taken");
  // Closing a handle gives its lock up.
  second.close();
  EXPECT_EQ(try_lock(first), "taken");
}

TEST(FileLock, LockedFileStaysOpenableForOthers) {
  test::TempDir dir;
  auto path = dir / "transfer.lock";
  File holder = open_lock_file(path);
  holder.try_lock_exclusive();
  // Share modes allow read, write and delete by others while it is open and locked.
  EXPECT_NO_THROW(File::open(path, {.read = true, .write = true}));
  EXPECT_NO_THROW(File::open_read(path));
}

// The child side of the cross-process case: started by the test below.
TEST(DISABLED_FileLockChild, TryLock) {
  auto lock = get_env("BRISVAN_LOCK_PATH");
  auto result = get_env("BRISVAN_LOCK_RESULT");
  ASSERT_TRUE(lock && result);
  File file = open_lock_file(test::from_utf8(*lock));
  test::write_text(test::from_utf8(*result), try_lock(file));
}

TEST(FileLock, AnotherProcessIsRefusedWhileHeld) {
  test::TempDir dir;
  // A non-ASCII name checks that the child gets the same file through UTF-8.
  auto path = dir / L"transfer-\u00e9.lock";
  auto result = dir / "result.txt";
  auto run_child = [&] {
    std::filesystem::remove(result);
    int code = test::run_self(L"DISABLED_FileLockChild.TryLock",
                              {{L"BRISVAN_LOCK_PATH", path.wstring()},
                               {L"BRISVAN_LOCK_RESULT", result.wstring()}});
    EXPECT_EQ(code, 0);
    return test::read_text(result);
  };
  File holder = open_lock_file(path);
  holder.try_lock_exclusive();
  EXPECT_EQ(run_child(), "held");
  holder.unlock();
  EXPECT_EQ(run_child(), "taken");
}

}  // namespace
}  // namespace brisvan::platform
#endif
