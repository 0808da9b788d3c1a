/*
 * Checks File on Windows against real files: modified times, open options with their error kinds,
 * length changes and sharing with other handles. Times set through a File are read back through a
 * handle and, by path, with symlink_metadata. The conversions between milliseconds since 1970 and
 * FILETIME ticks are also tested alone with fixed pairs, so an arithmetic error can be told apart
 * from file system behaviour.
 */
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "platform/metadata.hpp"
#include "platform/win32/file_info.hpp"
#include "platform/win32_test_support.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

// Returns the last access time in milliseconds since 1970, or -1 when the attributes cannot be
// read. FILETIME counts 100-ns ticks from 1601, so 10'000 ticks make a millisecond and the two
// epochs lie 11'644'473'600'000 ms apart.
std::int64_t access_time_ms(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 is
  // undefined.
  auto ticks = (std::uint64_t{data.ftLastAccessTime.dwHighDateTime} << 32) |
               data.ftLastAccessTime.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10'000) - 11'644'473'600'000;
}

TEST(FileTimes, LastWriteTimeIsSetAndReadBackToTheMillisecond) {
  test::TempDir dir;
  auto path = dir / "file.bin";
  const std::int64_t cases[] = {
      0,                   // 1970
      1'700'000'000'123,   // an ordinary recent time with milliseconds
      -86'400'000,         // before 1970
      4'102'444'800'999,   // 2100
  };
  for (std::int64_t ms : cases) {
    SCOPED_TRACE(ms);
    {
      File file = File::open(path, {.write = true, .create = true});
      file.set_modified_ms(ms);
      EXPECT_EQ(file.modified_ms(), ms);
    }
    // Reading through a new handle shows that the time was stored with the file and that closing
    // the writer did not replace it.
    EXPECT_EQ(File::open_read(path).modified_ms(), ms);
    EXPECT_EQ(symlink_metadata(path).modified_ms, ms);
  }
}

TEST(FileTimes, MillisecondsAndFileTimeTicksConvertBothWays) {
  // 1970 lies 116'444'736'000'000'000 ticks after 1601, and each millisecond adds 10'000. So
  // 1'700'000'000'123 ms becomes 17'000'000'001'230'000 plus that offset, which is
  // 133'444'736'001'230'000.
  const std::pair<std::int64_t, std::uint64_t> cases[] = {
      {0, 116'444'736'000'000'000},
      {1, 116'444'736'000'010'000},
      {-1, 116'444'735'999'990'000},
      {1'700'000'000'123, 133'444'736'001'230'000},
      // The first millisecond of 1601 is one tick: a zero FILETIME would leave the time as it was.
      {-11'644'473'600'000, 1},
      {-11'644'473'599'999, 10'000},
  };
  for (const auto& [ms, ticks] : cases) {
    EXPECT_EQ(win32::ms_to_ticks(ms), ticks) << ms;
    // The single tick used for the start of 1601 still maps back exactly, because 1 / 10'000
    // rounds down to 0 ms after 1601.
    EXPECT_EQ(win32::ticks_to_ms(ticks), ms) << ms;
  }
  // Ticks below a millisecond round down.
  EXPECT_EQ(win32::ticks_to_ms(116'444'736'000'019'999), 1);
}

TEST(FileTimes, OnlyTheLastWriteTimeChanges) {
  test::TempDir dir;
  auto path = dir / "file.bin";
  File file = File::open(path, {.write = true, .create = true});
  std::int64_t access_before = access_time_ms(path);
  file.set_modified_ms(1'000'000'000'000);
  file.close();
  EXPECT_EQ(access_time_ms(path), access_before);
  EXPECT_EQ(symlink_metadata(path).modified_ms, 1'000'000'000'000);
}

TEST(FileTimes, TimesAFileTimeCannotHoldAreInvalidInput) {
  test::TempDir dir;
  File file = File::open(dir / "file.bin", {.write = true, .create = true});
  std::int64_t before = file.modified_ms();
  // The first value is one millisecond before 1601 and would need negative ticks; the two extremes
  // would overflow 64 bits when multiplied by 10'000.
  for (std::int64_t ms : {std::int64_t{-11'644'473'600'001}, INT64_MIN, INT64_MAX}) {
    try {
      file.set_modified_ms(ms);
      ADD_FAILURE() << ms << " was accepted";
    } catch (const OsError& e) {
      EXPECT_EQ(e.kind(), OsErrorKind::InvalidInput) << ms;
    }
  }
  // A refused value must leave the stored time as it was.
  EXPECT_EQ(file.modified_ms(), before);
}

TEST(FileOpen, OptionsAndTheirErrors) {
  test::TempDir dir;
  auto path = dir / "data.txt";
  // Other is also the result when f throws nothing, so this helper suits only comparisons with a
  // more specific kind.
  auto kind_of = [](auto&& f) {
    try {
      f();
    } catch (const OsError& e) {
      return e.kind();
    }
    return OsErrorKind::Other;
  };
  EXPECT_EQ(kind_of([&] { File::open_read(path); }), OsErrorKind::NotFound);
  // Windows has separate codes for a missing file and a missing folder on the way; both have to
  // map to NotFound.
  EXPECT_EQ(kind_of([&] { File::open_read(dir / "no" / "file"); }), OsErrorKind::NotFound);
  {
    File f = File::open(path, {.write = true, .create_new = true});
    f.write_all(as_bytes("hello world"));
  }
  EXPECT_EQ(kind_of([&] { File::open(path, {.write = true, .create_new = true}); }),
            OsErrorKind::AlreadyExists);
  // create without truncate keeps the bytes; append writes at the end whatever the position.
  {
    File f = File::open(path, {.write = true, .create = true});
    // Offset 6 is the "w" of "world", so five bytes are overwritten in place and the length stays
    // 11.
    f.seek(6);
    f.write_all(as_bytes("WORLD"));
  }
  EXPECT_EQ(test::read_text(path), "hello WORLD");
  {
    File f = File::open(path, {.write = true, .append = true});
    f.write_all(as_bytes("!"));
  }
  EXPECT_EQ(test::read_text(path), "hello WORLD!");
  {
    File f = File::open(path, {.write = true, .truncate = true});
    EXPECT_EQ(f.size(), 0u);
  }
  EXPECT_EQ(test::read_text(path), "");
}

TEST(FileOpen, ReadsWritesAndLengthChanges) {
  test::TempDir dir;
  auto path = dir / "data.bin";
  File f = File::open(path, {.read = true, .write = true, .create = true});
  Bytes data(300'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  f.write_all(data);
  f.flush_to_disk();
  EXPECT_EQ(f.size(), data.size());
  // set_len leaves the position alone: the next write lands right after the data.
  f.set_len(10);
  f.write_all(as_bytes("xy"));
  EXPECT_EQ(f.size(), data.size() + 2);
  // The position was still 300'000, so "xy" made the file 300'002 bytes long with a gap from
  // offset 10 up to there. Cutting it to 100 leaves ten data bytes and 90 bytes of the gap.
  f.set_len(100);
  f.seek(0);
  Bytes back(200);
  EXPECT_EQ(f.read_full(back), 100u);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 10, data.begin()));
  EXPECT_EQ(back[10], 0);  // the extended range reads as zeros
  std::uint8_t one;
  EXPECT_EQ(f.read({&one, 1}), 0u);
}

TEST(FileOpen, OthersMayReadWriteAndDeleteWhileOpen) {
  test::TempDir dir;
  auto path = dir / "open.bin";
  File f = File::open(path, {.read = true, .write = true, .create = true});
  f.write_all(as_bytes("abc"));
  // Another handle with every access, then a delete, all while f is open.
  {
    // Share modes are checked in both directions: f must allow the access this handle asks for,
    // and this handle must allow the access f already has.
    File other = File::open(path, {.read = true, .write = true});
    std::uint8_t buf[3];
    EXPECT_EQ(other.read_full(buf), 3u);
  }
  // Deleting fails with a sharing violation unless the open handles share delete access, so
  // success here depends on how f was opened.
  EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
}

}  // namespace
}  // namespace brisvan::platform
#endif
