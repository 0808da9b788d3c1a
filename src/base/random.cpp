/*
 * Fills buffers from the system's random source, looping until the last byte is written because
 * one call may cover only part of the request. A failure throws, so random_bytes never returns a
 * partly filled result.
 */
#include "base/random.hpp"

#include <algorithm>

#include "base/error.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace brisvan {

void fill_random(std::span<std::uint8_t> buffer) {
#ifdef _WIN32
  // BCryptGenRandom takes a ULONG count.
  std::size_t done = 0;
  while (done < buffer.size()) {
    // The cap of 2^30 bytes per call keeps the count within a ULONG.
    auto n = static_cast<ULONG>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
    NTSTATUS status = BCryptGenRandom(nullptr, buffer.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      throw OsError(static_cast<int>(status), OsErrorKind::Other, "the system random source failed");
    }
    done += n;
  }
#else
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = getrandom(buffer.data() + done, buffer.size() - done, 0);
    if (n < 0) {
      // A signal arrived before any byte was delivered; done is unchanged, so the same range is
      // asked for again.
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
#endif
}

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  fill_random(out);
  return out;
}

}  // namespace brisvan
