#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brisvan::test {

// Writes content to path, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);
// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// n bytes drawn from a generator seeded with seed: the same for the same seed.
std::string random_bytes(std::size_t n, unsigned seed);
// The message of what f throws, or "" when it returns.
std::string error_of(const std::function<void()>& f);
// The kind of the OsError that f throws; a test failure when it throws none.
OsErrorKind os_error_kind_of(const std::function<void()>& f);

}  // namespace brisvan::test
