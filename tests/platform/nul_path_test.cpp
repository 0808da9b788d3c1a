// A path with an embedded NUL must fail, never act on the part before the NUL.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "base/error.hpp"
#include "platform/disk_space.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/metadata.hpp"
#include "platform/rename.hpp"
#include "platform/temp_file.hpp"
#include "platform/walk.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace brisvan::platform {
namespace {

#ifdef _WIN32
// The refusal has to carry a native error code, which differs by platform, while the error kind
// checked below is the same on both.
constexpr int REFUSED_CODE = ERROR_INVALID_NAME;
#else
constexpr int REFUSED_CODE = EINVAL;
#endif

// The part before the NUL names something real or something that could be created, so an operation
// that stopped at the NUL would succeed and leave a trace.
TEST(NulPathTest, EveryOperationRefusesIt) {
  test::TempDir dir;
  test::write_file(dir / "real", "keep");
  std::filesystem::create_directory(dir / "folder");
  auto with_nul = [&](const char* name) {
    // Built from a character list because a plain literal would end at the NUL. "real" becomes
    // real, NUL, tail: nine characters.
    return std::filesystem::path((dir / name).native() + std::filesystem::path::string_type({'\0', 't', 'a', 'i', 'l'}));
  };
  auto real = with_nul("real");
  auto folder = with_nul("folder");
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"open", [&] { File::open(real, {.write = true, .truncate = true}); }},
      {"metadata", [&] { symlink_metadata(real); }},
      {"space", [&] { available_space(real); }},
      {"rename from", [&] { rename_replace(real, dir / "moved"); }},
      {"rename to", [&] { rename_replace(dir / "real", with_nul("moved")); }},
      {"rename no replace", [&] { rename_no_replace(real, dir / "moved"); }},
      {"temp file", [&] { create_temp_file(folder); }},
      {"mkdir", [&] { platform::create_directory(with_nul("new")); }},
      {"mkdir all", [&] { create_directory_all(with_nul("new")); }},
      {"remove", [&] { remove_file(real); }},
      {"list", [&] { list_directory(folder); }},
      {"walk", [&] { walk_directory(folder, [](const WalkEntry&) { return WalkAction::Continue; }); }},
  };
  for (const auto& [name, op] : cases) {
    SCOPED_TRACE(name);
    try {
      op();
      // Records the failure without leaving the test, so the remaining operations still run.
      ADD_FAILURE() << "accepted";
    } catch (const OsError& e) {
      EXPECT_EQ(e.code(), REFUSED_CODE);
      EXPECT_EQ(e.kind(), OsErrorKind::InvalidInput);
    }
  }
  // Reports nothing by design, so its refusal can be seen only in the file still being there.
  remove_file_quietly(real);
  EXPECT_TRUE(std::filesystem::exists(dir / "real"));
  // A truncating open of the shortened name would have left 0 bytes instead of the 4 of "keep".
  EXPECT_EQ(std::filesystem::file_size(dir / "real"), 4u);
  EXPECT_EQ(test::read_file(dir / "real"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "moved"));
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
  // A temporary file made in the shortened folder name would be counted here.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "folder"), {}), 0);
}

}  // namespace
}  // namespace brisvan::platform
