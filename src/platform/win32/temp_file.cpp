#include "platform/temp_file.hpp"

#include <array>
#include <string>

#include "base/error.hpp"
#include "base/random.hpp"

namespace brisvan::platform {

namespace {

constexpr int ATTEMPTS = 32;
constexpr std::size_t RANDOM_CHARS = 12;

std::wstring random_name() {
  constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<std::uint8_t, RANDOM_CHARS> bytes;
  fill_random(bytes);
  std::wstring name = L".tmp";
  for (auto b : bytes) name += static_cast<wchar_t>(ALPHABET[b % 62]);
  return name;
}

}  // namespace

TempFile create_temp_file(const std::filesystem::path& folder) {
  for (int attempt = 1;; ++attempt) {
    std::filesystem::path path = folder / random_name();
    try {
      // CREATE_NEW: a name that someone else took in the meantime is never opened.
      File file = File::open(path, {.read = true, .write = true, .create_new = true});
      return TempFile{std::move(file), std::move(path)};
    } catch (const OsError& e) {
      if (e.kind() != OsErrorKind::AlreadyExists || attempt == ATTEMPTS) throw;
    }
  }
}

}  // namespace brisvan::platform
