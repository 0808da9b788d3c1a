#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "transfer/entry.hpp"
#include "transfer/limits.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace brisvan::transfer {

// SHA-256 over the SHA-256 digests of consecutive 1 MiB chunks, so that a file
// can be hashed incrementally whatever the pieces its bytes arrive in.
class ChunkedHasher {
 public:
  ChunkedHasher();
  ChunkedHasher(const ChunkedHasher& other);
  ChunkedHasher& operator=(const ChunkedHasher& other);
  ChunkedHasher(ChunkedHasher&& other) noexcept;
  ChunkedHasher& operator=(ChunkedHasher&& other) noexcept;
  ~ChunkedHasher();

  void update(ByteView bytes);
  // The 64 lower-case hex digits of the hash; the hasher stays as it was.
  std::string finish() const;

 private:

  EVP_MD_CTX* outer_ = nullptr;  // digests of finished chunks
  EVP_MD_CTX* inner_ = nullptr;  // bytes of the current chunk
  std::uint64_t chunk_len_ = 0;  // always below HASH_CHUNK_BYTES between calls
};

// The chunked hash of the file, read through buffer (at least one byte) on the
// calling thread. A file that changes size meanwhile is hashed as read. Open
// and read failures are the OsError unchanged.
std::string hash_file(const std::filesystem::path& path, std::span<std::uint8_t> buffer);

// Whether path holds a regular file with the entry's size and hash. Missing
// paths, folders and other sizes are false; links are an error.
bool matches_entry(const std::filesystem::path& path, const Entry& entry,
                   std::span<std::uint8_t> buffer);

}  // namespace brisvan::transfer
