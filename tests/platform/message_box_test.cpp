// The POSIX stand-in of message boxes: zenity, found on PATH.
#ifndef _WIN32
#include "platform/message_box.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/files.hpp"
#include "support/recording_program.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

// The order of the members matters: bin is built first because the other two take their paths from
// it, and it is destroyed last.
class MessageBox : public testing::Test {
 protected:
  test::TempDir bin;
  test::RecordingProgram zenity{bin / "zenity"};
  test::ScopedEnv path{"PATH", test::stand_in_path(bin.path())};
};

TEST_F(MessageBox, InfoErrorAndQuestionWithTheirTexts) {
  // Markup-like text stays plain text.
  show_message_box("Brisvan", "Paired. Select \xe2\x80\x98Send files from\xe2\x80\x99 <b>&", MessageLevel::Info);
  zenity.set_exit_code(1);  // closed with Escape: still just closed
  show_message_box("Brisvan", "Pair this agent before starting it", MessageLevel::Error);
  zenity.set_exit_code(0);
  EXPECT_TRUE(ask_yes_no("Brisvan local network", "Allow direct transfers?"));
  zenity.set_exit_code(1);
  EXPECT_FALSE(ask_yes_no("Brisvan local network", "Allow direct transfers?"));
  using Args = std::vector<std::string>;
  // Each option and its text form a single argument, so spaces in the text need no quoting. Both
  // questions send the same list; only the exit code tells yes (0) from no (1).
  const Args question = {"--question", "--no-markup", "--title=Brisvan local network", "--text=Allow direct transfers?"};
  // The calls are kept in the order they were made, including those that exited with 1.
  EXPECT_EQ(zenity.calls(),
            (std::vector<Args>{
                {"--info", "--no-markup", "--title=Brisvan",
                 "--text=Paired. Select \xe2\x80\x98Send files from\xe2\x80\x99 <b>&"},
                {"--error", "--no-markup", "--title=Brisvan", "--text=Pair this agent before starting it"},
                question,
                question,
            }));
}

TEST_F(MessageBox, WithoutZenityNoBoxCanBeShown) {
  std::filesystem::remove(zenity.path());
  EXPECT_EQ(test::error_of([] { show_message_box("Brisvan", "x", MessageLevel::Error); }),
            "Could not show a message box");
  // The question has to throw here: returning false would look the same as the user answering no.
  EXPECT_THROW(ask_yes_no("Brisvan", "x"), Error);
}

}  // namespace
}  // namespace brisvan::platform
#endif
