/*
 * Creates a randomly named folder and deletes it with its owner.
 */
#include "support/temp_dir.hpp"

#include <random>
#include <stdexcept>
#include <string>

namespace brisvan::test {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    auto candidate = base / ("brisvan-test-" + std::to_string(rd()) + std::to_string(rd()));
    // Returns false when the name is already taken, which leads to another try; other errors throw
    // at once.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace brisvan::test
