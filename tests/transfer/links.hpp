/*
 * Makes symbolic links for tests and lets a test skip itself, through the macro, where they cannot
 * be made.
 */
#pragma once

#include <filesystem>
#include <system_error>

namespace brisvan::transfer::test_links {

// Makes a symbolic link, or returns false where the system cannot (Wine, for one).
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                         bool to_folder = false) {
  std::error_code ec;
  if (to_folder) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  return !ec;
}

}  // namespace brisvan::transfer::test_links

// A macro because GTEST_SKIP returns from the function it stands in: checks made before it still
// count, and the rest of the test is not run.
#define BRISVAN_SYMLINK_OR_SKIP(...)                                   \
  do {                                                                 \
    if (!::brisvan::transfer::test_links::make_symlink(__VA_ARGS__)) { \
      GTEST_SKIP() << "symbolic links cannot be made here";            \
    }                                                                  \
  } while (0)
