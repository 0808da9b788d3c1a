/*
 * Checks how Windows file attributes and reparse tags become an entry kind, first through a pure
 * table and then on real files, folders, junctions and symbolic links in a temporary folder. The
 * symlink_metadata calls and the directory walk must report a link as a link, while metadata must
 * resolve a junction to the folder it names. The junction tests write the reparse point
 * themselves, read its attribute back before relying on it, and skip where the system cannot make
 * what they need.
 */
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/metadata.hpp"
#include "platform/walk.hpp"
#include "platform/win32/file_info.hpp"
#include "platform/win32_test_support.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

// Tags as the Windows SDK defines them; the mingw headers lack some of them.
constexpr std::uint32_t TAG_MOUNT_POINT = 0xA0000003;
// Bit 29 (0x20000000) of a reparse tag marks a name surrogate, an entry that stands for another
// name. It is set in 0xA000000C and 0xA0000003, and clear in the 0x8... and 0x9... tags below.
constexpr std::uint32_t TAG_SYMLINK = 0xA000000C;
constexpr std::uint32_t TAG_CLOUD = 0x9000001A;
// Differs from TAG_CLOUD in bits 13 and 14, so a comparison with that one value would not cover
// it.
constexpr std::uint32_t TAG_CLOUD_6 = 0x9000601A;
constexpr std::uint32_t TAG_DEDUP = 0x80000013;
constexpr std::uint32_t TAG_WOF = 0x80000017;
constexpr std::uint32_t TAG_APPEXECLINK = 0x8000001B;
constexpr std::uint32_t TAG_AF_UNIX = 0x80000023;

// With a surrogate tag the directory bit does not matter and the kind is Link. With another tag
// the directory bit decides as if there were no reparse point: R | D with 0x9000601A has bit 29
// clear and stays a Folder.
TEST(EntryKind, OnlyNameSurrogateReparsePointsAreLinks) {
  constexpr std::uint32_t R = FILE_ATTRIBUTE_REPARSE_POINT;
  constexpr std::uint32_t D = FILE_ATTRIBUTE_DIRECTORY;
  struct Case {
    std::uint32_t attributes;
    std::uint32_t tag;
    EntryKind kind;
  };
  const Case cases[] = {
      {FILE_ATTRIBUTE_NORMAL, 0, EntryKind::File},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0, EntryKind::File},
      {D, 0, EntryKind::Folder},
      {R, TAG_SYMLINK, EntryKind::Link},
      {R | D, TAG_SYMLINK, EntryKind::Link},
      {R | D, TAG_MOUNT_POINT, EntryKind::Link},  // junctions and mount points
      {R | FILE_ATTRIBUTE_OFFLINE, TAG_CLOUD, EntryKind::File},
      {R | D, TAG_CLOUD_6, EntryKind::Folder},
      {R, TAG_DEDUP, EntryKind::File},
      {R, TAG_WOF, EntryKind::File},
      {R, TAG_APPEXECLINK, EntryKind::File},
      {R, TAG_AF_UNIX, EntryKind::File},
      // A tag without the reparse attribute is meaningless (FindFirstFile leaves junk there).
      {FILE_ATTRIBUTE_NORMAL, TAG_SYMLINK, EntryKind::File},
      {D, TAG_MOUNT_POINT, EntryKind::Folder},
      {FILE_ATTRIBUTE_DEVICE, 0, EntryKind::Other},
  };
  // Printed in hexadecimal so that a failing row can be matched to the tag constants above.
  for (const auto& c : cases) {
    EXPECT_EQ(win32::entry_kind(c.attributes, c.tag), c.kind)
        << std::hex << c.attributes << " " << c.tag;
  }
}

TEST(SymlinkMetadata, FilesFoldersAndMissingPaths) {
  test::TempDir dir;
  test::write_text(dir / "five.txt", "12345");
  std::filesystem::create_directory(dir / "sub");
  auto file = symlink_metadata(dir / "five.txt");
  EXPECT_EQ(file.kind, EntryKind::File);
  EXPECT_EQ(file.size, 5u);
  auto folder = symlink_metadata(dir / "sub");
  EXPECT_EQ(folder.kind, EntryKind::Folder);
  // A folder's size is pinned to zero, whatever the file system stores for it.
  EXPECT_EQ(folder.size, 0u);
  EXPECT_EQ(symlink_metadata(dir / "missing").kind, EntryKind::Missing);
  // Windows gives a different error when the parent folder is missing than when the last name is,
  // and both have to come out as Missing.
  EXPECT_EQ(symlink_metadata(dir / "missing" / "deeper").kind, EntryKind::Missing);
  // A volume root has no directory entry of its own and is still a folder.
  EXPECT_EQ(symlink_metadata(dir.path().root_path()).kind, EntryKind::Folder);
}

// A junction made the way mklink /J makes one; false when the file system refuses.
bool make_junction(const std::filesystem::path& at, const std::filesystem::path& target) {
  // A junction is an empty folder that carries a reparse point, so the folder has to exist first.
  // A name already in use fails here.
  if (!CreateDirectoryW(at.c_str(), nullptr)) return false;
  // Backup semantics are required to open a folder at all, and the reparse flag opens the entry
  // itself instead of following it. Setting the reparse point needs write access.
  HANDLE h = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The substitute name is what the system resolves, so it needs the NT prefix and an absolute
  // path. The print name is for display.
  std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  std::wstring print = std::filesystem::absolute(target).wstring();
  // Lengths are in bytes and leave out the terminator. For the target C:\t the print name has 4
  // characters and 8 bytes, the substitute name 8 characters and 16 bytes, and the buffer below
  // takes 16 + 16 + 2 + 8 + 2 = 44 bytes.
  USHORT sub_bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  USHORT print_bytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
  // ReparseTag, ReparseDataLength, Reserved, then the mount point buffer.
  std::vector<std::uint8_t> buffer(8 + 8 + sub_bytes + 2 + print_bytes + 2, 0);
  auto put16 = [&](std::size_t at_offset, USHORT v) { std::memcpy(&buffer[at_offset], &v, 2); };
  std::uint32_t tag = TAG_MOUNT_POINT;
  std::memcpy(&buffer[0], &tag, 4);
  // The data length leaves out the 8-byte header: 36 for the 44-byte example.
  put16(4, static_cast<USHORT>(buffer.size() - 8));
  put16(8, 0);
  put16(10, sub_bytes);
  // Name offsets count from the start of the path area at byte 16, not from the start of the
  // buffer. In the example the print name has offset 18 and lies at byte 34.
  put16(12, static_cast<USHORT>(sub_bytes + 2));
  put16(14, print_bytes);
  std::memcpy(&buffer[16], substitute.data(), sub_bytes);
  std::memcpy(&buffer[16 + sub_bytes + 2], print.data(), print_bytes);
  // Must be supplied because the call below passes no OVERLAPPED structure.
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                            static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  return ok;
}

// Whether the link really is one: Wine reports success for symbolic links that it
// then cannot read back.
bool is_reparse_point(const std::filesystem::path& path) {
  // Gives the attributes of the link itself, not of its target. The failure value has all bits
  // set, so it must be ruled out before the reparse bit is tested.
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(Metadata, FollowsJunctionsToWhatTheyName) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "target");
  test::write_text(dir / "five.txt", "12345");
  EXPECT_EQ(metadata(dir / "five.txt").kind, EntryKind::File);
  EXPECT_EQ(metadata(dir / "five.txt").size, 5u);
  EXPECT_EQ(metadata(dir / "target").kind, EntryKind::Folder);
  EXPECT_EQ(metadata(dir / "missing").kind, EntryKind::Missing);
  EXPECT_EQ(metadata(dir / "missing" / "deeper").kind, EntryKind::Missing);
  // The checks above need no junction and have already run when the test skips here.
  if (!make_junction(dir / "junction", dir / "target") || !is_reparse_point(dir / "junction")) {
    GTEST_SKIP() << "this system cannot create junctions (Wine cannot)";
  }
  EXPECT_EQ(metadata(dir / "junction").kind, EntryKind::Folder);
}

TEST(SymlinkMetadata, LinksAndJunctionsAreReportedNotFollowed) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "target");
  test::write_text(dir / "target" / "inside.txt", "x");
  test::write_text(dir / "file.txt", "abc");
  bool junction = make_junction(dir / "junction", dir / "target") && is_reparse_point(dir / "junction");
  // Creating symbolic links can need a privilege, so the junction and the link are tried
  // separately and the test goes on with whichever worked.
  bool symlink = CreateSymbolicLinkW((dir / "link.txt").c_str(), (dir / "file.txt").c_str(), 0) &&
                 is_reparse_point(dir / "link.txt");
  if (!junction && !symlink) {
    GTEST_SKIP() << "this system cannot create junctions or symbolic links (Wine cannot)";
  }
  std::vector<std::filesystem::path> walked;
  walk_directory(dir.path(), [&](const WalkEntry& e) {
    walked.push_back(e.relative);
    if ((junction && e.relative == "junction") || (symlink && e.relative == "link.txt")) {
      EXPECT_EQ(e.kind, EntryKind::Link) << e.relative;
    }
    // The walk is told to go on even at a link, so a walk that entered the junction would show up
    // in the list of paths.
    return WalkAction::Continue;
  });
  if (junction) {
    EXPECT_EQ(symlink_metadata(dir / "junction").kind, EntryKind::Link);
    auto inside = std::filesystem::path("junction") / "inside.txt";
    // The file is reachable as target/inside.txt; finding it below junction as well would mean the
    // link was followed.
    EXPECT_EQ(std::count(walked.begin(), walked.end(), inside), 0);
  }
  if (symlink) {
    EXPECT_EQ(symlink_metadata(dir / "link.txt").kind, EntryKind::Link);
  }
}

}  // namespace
}  // namespace brisvan::platform
#endif
