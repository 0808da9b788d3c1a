// The POSIX stand-in of the pickers: zenity --file-selection, found on PATH.
#ifndef _WIN32
#include "platform/picker.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/files.hpp"
#include "support/recording_program.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

using Args = std::vector<std::string>;
using Paths = std::vector<std::filesystem::path>;

class Picker : public testing::Test {
 protected:
  test::TempDir bin;
  test::RecordingProgram zenity{bin / "zenity"};
  test::ScopedEnv path{"PATH", test::stand_in_path(bin.path())};
};

// The final line feed is dropped from the answer, while the space inside the name stays.
TEST_F(Picker, FolderPickerGivesTheChosenFolder) {
  zenity.set_output("/home/u/Incoming files\n");
  EXPECT_EQ(pick_folder("Choose where Brisvan saves incoming files"), std::filesystem::path("/home/u/Incoming files"));
  EXPECT_EQ(zenity.calls(), (std::vector<Args>{{"--file-selection", "--directory",
                                                "--title=Choose where Brisvan saves incoming files"}}));
}

// A line feed as separator lets names with spaces come through whole. The order is the one
// printed, not sorted, and the byte FF, which is not valid UTF-8, reaches the path unchanged.
TEST_F(Picker, FilePickerGivesEveryFileInOrder) {
  zenity.set_output("/b/2.txt\n/a/1 one.txt\n/c/\xff.bin\n");
  EXPECT_EQ(pick_files("Choose what to send with Brisvan"), (Paths{"/b/2.txt", "/a/1 one.txt", "/c/\xff.bin"}));
  EXPECT_EQ(zenity.calls(), (std::vector<Args>{{"--file-selection", "--multiple", "--separator=\n",
                                                "--title=Choose what to send with Brisvan"}}));
}

TEST_F(Picker, ANonZeroExitOrNoOutputIsACancel) {
  // The exit code outranks the output: a path printed by a failed run is ignored.
  zenity.set_exit_code(1);
  zenity.set_output("/ignored\n");
  EXPECT_EQ(pick_folder("t"), std::nullopt);
  EXPECT_EQ(pick_files("t"), std::nullopt);
  zenity.set_exit_code(0);
  zenity.set_output("");
  EXPECT_EQ(pick_folder("t"), std::nullopt);
  EXPECT_EQ(pick_files("t"), std::nullopt);
  // A lone line feed holds no name, so it must not become a list with one empty path.
  zenity.set_output("\n");
  EXPECT_EQ(pick_files("t"), std::nullopt);
}

TEST_F(Picker, APickerThatCannotBeShownIsAnErrorNotACancel) {
  // With the program gone, starting it fails, which must not look like the user closing the
  // dialog.
  std::filesystem::remove(zenity.path());
  std::string folder = test::error_of([] { pick_folder("t"); });
  std::string files = test::error_of([] { pick_files("t"); });
  EXPECT_EQ(folder, "Could not show the folder picker");
  EXPECT_EQ(files, "Could not show the file picker");
  try {
    pick_files("t");
  } catch (const Error& e) {
    // error_of gave just the outer message; the chain adds the system error beneath it, which
    // names the missing program as the cause.
    EXPECT_EQ(error_chain(e), "Could not show the file picker: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace brisvan::platform
#endif
