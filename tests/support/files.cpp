/*
 * Gives tests whole-file reads and writes in binary, the error a callable throws as a value, and
 * repeatable random bytes.
 */
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace brisvan::test {

void write_file(const std::filesystem::path& path, std::string_view content) {
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

OsErrorKind os_error_kind_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const OsError& e) {
    return e.kind();
  }
  // Marks the test as failed but does not leave it, so a value must still be returned. Exceptions
  // of other types pass through.
  ADD_FAILURE() << "no OsError";
  return OsErrorKind::Other;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::mt19937_64 gen(seed);
  for (std::size_t i = 0; i < n; i += 8) {
    const auto v = gen();
    // The last copy may be shorter: 20 bytes are filled as 8, 8 and 4.
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return out;
}

}  // namespace brisvan::test
