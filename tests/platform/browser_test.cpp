// The POSIX stand-in of the browser: xdg-open, found on PATH and waited for.
#ifndef _WIN32
#include "platform/browser.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/files.hpp"
#include "support/recording_program.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

TEST(BrowserTest, TheUrlGoesToXdgOpenAndItsFailureIsAnError) {
  test::TempDir bin;
  test::RecordingProgram xdg_open{bin / "xdg-open"};
  test::ScopedEnv path{"PATH", test::stand_in_path(bin.path())};
  open_in_browser("https://brisvan.example/?a=1&b=2");
  // One call with one argument: `?` and `&` arrive unchanged and split nothing. This is compared
  // before the next open, which would add a call.
  EXPECT_EQ(xdg_open.calls(), (std::vector<std::vector<std::string>>{{"https://brisvan.example/?a=1&b=2"}}));
  xdg_open.set_exit_code(4);
  EXPECT_EQ(test::error_of([] { open_in_browser("https://brisvan.example"); }), "xdg-open exited with status 4");
  // With the program gone the error changes kind: an OsError of kind NotFound, not a message about
  // an exit status.
  std::filesystem::remove(xdg_open.path());
  EXPECT_EQ(test::os_error_kind_of([] { open_in_browser("https://brisvan.example"); }), OsErrorKind::NotFound);
}

}  // namespace
}  // namespace brisvan::platform
#endif
