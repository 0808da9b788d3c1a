/*
 * Repeats read or read_at, which may return fewer bytes than asked, until the buffer is full or a
 * 0 marks the end.
 */
#include "platform/file.hpp"

namespace brisvan::platform {

std::size_t File::read_full(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    std::size_t n = read(buffer.subspan(done));
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::size_t File::read_full_at(std::span<std::uint8_t> buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // Asking for 100 bytes at offset 10 and getting 60 leads to a request for 40 at offset 70.
    std::size_t n = read_at(buffer.subspan(done), offset + done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace brisvan::platform
