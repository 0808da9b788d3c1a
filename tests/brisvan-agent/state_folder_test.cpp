#ifndef _WIN32  // sets the environment with POSIX calls
#include "brisvan-agent/state_folder.hpp"

#include <gtest/gtest.h>

#include "support/recording_program.hpp"

namespace brisvan::agent {
namespace {

TEST(StateFolderTest, FirstAvailableBaseFolderAnEmptyOneCountingAsUnset) {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  struct Row {
    std::optional<std::string> local_app_data, home;
    std::filesystem::path expected;
  };
  const Row rows[] = {
      {"/l", "/h", "/l/BrisvanAgent"},
      {std::nullopt, "/h", "/h/BrisvanAgent"},
      {"", "/h", "/h/BrisvanAgent"},
      {"", "", temp / "BrisvanAgent"},
      {std::nullopt, std::nullopt, temp / "BrisvanAgent"},
      {"relative", std::nullopt, "relative/BrisvanAgent"},
  };
  for (const auto& row : rows) {
    test::ScopedEnv local("LOCALAPPDATA", row.local_app_data);
    test::ScopedEnv home("HOME", row.home);
    EXPECT_EQ(default_state_dir(), row.expected) << row.expected;
    EXPECT_EQ(settle_state_dir(std::nullopt), row.expected);
  }
}

TEST(StateFolderTest, AGivenFolderIsUsedAsWritten) {
  test::ScopedEnv local("LOCALAPPDATA", "/l");
  EXPECT_EQ(settle_state_dir(std::filesystem::path("some/../state")), "some/../state");
}

}  // namespace
}  // namespace brisvan::agent
#endif
