#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "transfer/entry.hpp"
#include "transfer/limits.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace boost::asio {
class thread_pool;
}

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
  // Takes the SHA-256 of one whole chunk hashed elsewhere, in its place in the
  // sequence; only between whole chunks (std::logic_error otherwise).
  void append_chunk_digest(std::span<const std::uint8_t, 32> digest);
  // The 64 lower-case hex digits of the hash; the hasher stays as it was.
  std::string finish() const;

 private:

  EVP_MD_CTX* outer_ = nullptr;  // digests of finished chunks
  EVP_MD_CTX* inner_ = nullptr;  // bytes of the current chunk
  std::uint64_t chunk_len_ = 0;  // always below HASH_CHUNK_BYTES between calls
};

// The chunked hash of the file. A file of several chunks is hashed on the
// calling thread and on the free threads of the blocking pool it runs on (see
// runtime::current_pool); a small one, or one with no pool, is read through
// buffer (at least one byte) alone. A file that changes size meanwhile is
// hashed as read. Open and read failures are the OsError unchanged.
std::string hash_file(const std::filesystem::path& path, std::span<std::uint8_t> buffer);

// hash_file of an open file whose size was last seen as `size`: the result is
// the hash of the bytes read up to the end, whatever size says; size only
// decides how the work is shared. pool may be null.
std::string hash_open_file(platform::File& file, std::uint64_t size, std::span<std::uint8_t> buffer,
                           boost::asio::thread_pool* pool);

// Folds whole chunks [0, chunks) of file into hasher, which must stand between
// whole chunks, using free threads of pool (null: the caller alone) with
// a small buffer each. Stops before the first chunk the file does not fill
// and returns how many were folded.
std::uint64_t hash_whole_chunks(platform::File& file, std::uint64_t chunks, ChunkedHasher& hasher,
                                boost::asio::thread_pool* pool);

// Whether path holds a regular file with the entry's size and hash. Missing
// paths, folders and other sizes are false; links are an error.
bool matches_entry(const std::filesystem::path& path, const Entry& entry,
                   std::span<std::uint8_t> buffer);
// The same for the entry `name` of a held folder, opened without following a link.
bool matches_entry(const platform::Folder& folder, const std::filesystem::path& name, const Entry& entry,
                   std::span<std::uint8_t> buffer);

}  // namespace brisvan::transfer
