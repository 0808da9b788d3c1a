/*
 * Computes the two-level file hash and compares files on disk with transfer entries by it. Bytes
 * run through an inner SHA-256 context, and each full chunk's digest is fed to an outer one;
 * finishing works on copies, so a hasher can go on afterwards. Hashing an open file first hands
 * its whole chunks to the parallel code, which appends digests in file order, then reads the
 * remainder through the caller's buffer into the same hasher. The comparisons check kind and size
 * first, so contents are read only when those agree.
 */
#include "transfer/chunked_hash.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "platform/file.hpp"
#include "platform/read_ahead.hpp"
#include "runtime/shared_work.hpp"
#include "transfer/paths.hpp"

namespace brisvan::transfer {
namespace {

// Below this a file is hashed faster alone than by waking helpers.
constexpr std::uint64_t PARALLEL_HASH_MIN_CHUNKS = 2;

// Fetched once: an implicit fetch on every init costs more than hashing a small file.
const EVP_MD* sha256() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // The fetched digest is kept for the life of the process and never freed; if the fetch fails,
    // the built-in SHA-256 serves instead.
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

EVP_MD_CTX* fresh_sha256() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // EVP_MD_CTX_free accepts null, so a failed allocation and a failed init can share one exit.
  if (!ctx || EVP_DigestInit_ex(ctx, sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::bad_alloc();
  }
  return ctx;
}

EVP_MD_CTX* copy_of(const EVP_MD_CTX* from) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_MD_CTX_copy_ex(ctx, from) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::bad_alloc();
  }
  return ctx;
}

// Finishes a copy of ctx, leaving ctx as it was.
std::array<std::uint8_t, 32> digest_of_copy(const EVP_MD_CTX* ctx) {
  EVP_MD_CTX* copy = copy_of(ctx);
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy, out.data(), &len);
  EVP_MD_CTX_free(copy);
  return out;
}

}  // namespace

ChunkedHasher::ChunkedHasher() : outer_(fresh_sha256()), inner_(nullptr) {
  try {
    inner_ = fresh_sha256();
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the first context must be
    // freed by hand.
    EVP_MD_CTX_free(outer_);
    throw;
  }
}

ChunkedHasher::ChunkedHasher(const ChunkedHasher& other)
    : outer_(copy_of(other.outer_)), inner_(nullptr), chunk_len_(other.chunk_len_) {
  try {
    inner_ = copy_of(other.inner_);
  } catch (...) {
    EVP_MD_CTX_free(outer_);
    throw;
  }
}

ChunkedHasher& ChunkedHasher::operator=(const ChunkedHasher& other) {
  if (this != &other) {
    // Copying comes first because it can throw; until the move, this hasher still holds its old
    // state.
    ChunkedHasher copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The source is left with null contexts, fit only to be destroyed or assigned to.
ChunkedHasher::ChunkedHasher(ChunkedHasher&& other) noexcept
    : outer_(std::exchange(other.outer_, nullptr)),
      inner_(std::exchange(other.inner_, nullptr)),
      chunk_len_(std::exchange(other.chunk_len_, 0)) {}

ChunkedHasher& ChunkedHasher::operator=(ChunkedHasher&& other) noexcept {
  // Swapping hands the old contexts to other, whose destructor frees them.
  std::swap(outer_, other.outer_);
  std::swap(inner_, other.inner_);
  std::swap(chunk_len_, other.chunk_len_);
  return *this;
}

ChunkedHasher::~ChunkedHasher() {
  EVP_MD_CTX_free(outer_);
  EVP_MD_CTX_free(inner_);
}

void ChunkedHasher::update(ByteView bytes) {
  while (!bytes.empty()) {
    // A piece never crosses a chunk boundary: with 1048000 bytes already in the chunk, an update
    // of 1000 takes 576, closes the chunk, and starts the next with 424.
    auto take = static_cast<std::size_t>(
        std::min<std::uint64_t>(bytes.size(), HASH_CHUNK_BYTES - chunk_len_));
    EVP_DigestUpdate(inner_, bytes.data(), take);
    chunk_len_ += take;
    bytes = bytes.subspan(take);
    // A chunk is closed as soon as it is full, so a file of exactly 1048576 bytes leaves nothing
    // pending for finish().
    if (chunk_len_ == HASH_CHUNK_BYTES) {
      std::array<std::uint8_t, 32> digest{};
      unsigned int len = 0;
      EVP_DigestFinal_ex(inner_, digest.data(), &len);
      // A finalized context takes no more data until it is initialized again.
      EVP_DigestInit_ex(inner_, sha256(), nullptr);
      EVP_DigestUpdate(outer_, digest.data(), digest.size());
      chunk_len_ = 0;
    }
  }
}

void ChunkedHasher::append_chunk_digest(std::span<const std::uint8_t, 32> digest) {
  if (chunk_len_ != 0) throw std::logic_error("chunk digest in the middle of a chunk");
  EVP_DigestUpdate(outer_, digest.data(), digest.size());
}

std::string ChunkedHasher::finish() const {
  EVP_MD_CTX* outer = copy_of(outer_);
  // A last, shorter chunk counts with its own digest. Empty input adds none, so its result is the
  // plain SHA-256 of zero bytes.
  if (chunk_len_ != 0) {
    auto pending = digest_of_copy(inner_);
    EVP_DigestUpdate(outer, pending.data(), pending.size());
  }
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(outer, out.data(), &len);
  EVP_MD_CTX_free(outer);
  return to_hex(out);
}

std::string hash_file(const std::filesystem::path& path, std::span<std::uint8_t> buffer) {
  auto file = platform::File::open_read(path);
  const std::uint64_t size = file.size();
  return hash_open_file(file, size, buffer, runtime::current_pool());
}

std::string hash_open_file(platform::File& file, std::uint64_t size, std::span<std::uint8_t> buffer,
                           boost::asio::thread_pool* pool) {
  ChunkedHasher hasher;
  // Whole chunks go to the helpers; the rest, and whatever the file grew by,
  // is read here up to the end.
  std::uint64_t at = 0;
  if (size / HASH_CHUNK_BYTES >= PARALLEL_HASH_MIN_CHUNKS) {
    // For 2621440 bytes, two chunks are folded here and the loop starts at 2097152. If the file
    // shrank, fewer are folded and the loop resumes at the first one not filled.
    at = hash_whole_chunks(file, size / HASH_CHUNK_BYTES, hasher, pool) * HASH_CHUNK_BYTES;
  }
  bool advised = false;
  while (true) {
    std::size_t n = file.read_at(buffer, at);
    if (n == 0) break;
    // Only a file that fills the buffer is worth the extra call.
    if (!advised && n == buffer.size()) {
      platform::advise_sequential_read(file);
      advised = true;
    }
    hasher.update(ByteView(buffer.data(), n));
    at += n;
    // A short read that reaches the size seen is the end: saves a call per small file.
    if (n < buffer.size() && at >= size) break;
  }
  return hasher.finish();
}

bool matches_entry(const std::filesystem::path& path, const Entry& entry,
                   std::span<std::uint8_t> buffer) {
  auto md = metadata_no_links(path);
  if (!md || md->kind != platform::EntryKind::File) return false;
  if (md->size != entry.size) return false;
  return hash_file(path, buffer) == entry.hash;
}

bool matches_entry(const platform::Folder& folder, const std::filesystem::path& name, const Entry& entry,
                   std::span<std::uint8_t> buffer) {
  auto md = entry_no_links(folder, name);
  if (!md || md->kind != platform::EntryKind::File) return false;
  if (md->size != entry.size) return false;
  // The size is asked again from the open file, since the name may have changed hands after the
  // check above.
  auto file = folder.open_file(name, {.read = true});
  return hash_open_file(file, file.size(), buffer, runtime::current_pool()) == entry.hash;
}

}  // namespace brisvan::transfer
