/*
 * Checks append_log, which adds a line to agent.log in a given folder and rotates that file to
 * agent.previous.log, and escape_log_line, which makes control characters visible. The tests
 * compare whole files, so a lost or doubled line feed shows up. Where logging cannot work,
 * append_log is called without a guard, since any exception would fail the test.
 */
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

TEST(LogTest, LinesAreAppendedWithALineFeedEach) {
  test::TempDir dir;
  append_log(dir.path(), "Brisvan agent started");
  append_log(dir.path(), "");
  append_log(dir.path(), "Incoming LAN transfer: C:\\Users\\x \xe2\x82\xac");
  EXPECT_EQ(test::read_file(dir / "agent.log"),
            "Brisvan agent started\n\nIncoming LAN transfer: C:\\Users\\x \xe2\x82\xac\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "agent.previous.log"));
}

TEST(LogTest, RotatesOnceTheFileIsLargerThanTheLimit) {
  test::TempDir dir;
  auto log = dir / "agent.log";
  auto previous = dir / "agent.previous.log";
  // The size is judged before the new line is added, and only a file strictly above the limit is
  // rotated. A log can therefore exceed the limit until the next call.
  const std::string at_limit(LOG_ROTATE_BYTES, 'a');
  test::write_file(log, at_limit);
  test::write_file(previous, "older");

  // Exactly at the limit: no rotation, the file grows past it.
  append_log(dir.path(), "one");
  EXPECT_EQ(test::read_file(log), at_limit + "one\n");
  EXPECT_EQ(test::read_file(previous), "older");

  // Now larger: it replaces the previous log and the line starts a fresh one.
  append_log(dir.path(), "two");
  EXPECT_EQ(test::read_file(log), "two\n");
  // One older generation is kept: the earlier "older" content is gone.
  EXPECT_EQ(test::read_file(previous), at_limit + "one\n");
}

TEST(LogTest, AFailedRenameKeepsTheLargeFile) {
  test::TempDir dir;
  // One byte over the limit, so this call does attempt the rotation.
  const std::string big(LOG_ROTATE_BYTES + 1, 'b');
  test::write_file(dir / "agent.log", big);
  // A folder in the way of the rename.
  std::filesystem::create_directories(dir / "agent.previous.log" / "inside");
  // A file cannot be renamed onto a folder, so the line has to go into the oversized log and not
  // be lost.
  append_log(dir.path(), "still here");
  EXPECT_EQ(test::read_file(dir / "agent.log"), big + "still here\n");
}

TEST(LogTest, NeverFailsAndCreatesNothingWithoutItsFolder) {
  test::TempDir dir;
  append_log(dir / "missing", "lost");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  // agent.log that is a folder: the line is dropped.
  std::filesystem::create_directories(dir / "agent.log");
  append_log(dir.path(), "lost too");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "agent.log"));
}

TEST(LogTest, ControlCharactersCannotStartALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb", "a\\nb"},
      {"a\r\nForged line", "a\\r\\nForged line"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\u{0}x"},
      {"\x1b[31mred\x7f", "\\u{1b}[31mred\\u{7f}"},
      {"next\xc2\x85line", "next\\u{85}line"},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9para", "line\\u{2028}sep\\u{2029}para"},
      // Backslashes, other non-ASCII and stray bytes pass unchanged.
      {"C:\\x\\n \xc3\xa9 \xe2\x80\x98q\xe2\x80\x99 \xff", "C:\\x\\n \xc3\xa9 \xe2\x80\x98q\xe2\x80\x99 \xff"},
      {"\xc2", "\xc2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_log_line(in), out) << testing::PrintToString(in);

  test::TempDir dir;
  // Unescaped, the line feed inside the quoted text would produce a second line that looks like
  // the agent's own start message.
  append_log(dir.path(), "Incoming connection: refused \"x\nBrisvan agent started\"");
  EXPECT_EQ(test::read_file(dir / "agent.log"),
            "Incoming connection: refused \"x\\nBrisvan agent started\"\n");
}

}  // namespace
}  // namespace brisvan::platform
