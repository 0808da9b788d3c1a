// Whole chunks of one file hashed by several threads; their digests are folded
// into the hasher strictly in file order.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <new>
#include <thread>
#include <vector>

#include "runtime/shared_work.hpp"
#include "transfer/chunked_hash.hpp"

namespace brisvan::transfer {
namespace {

// How far claims may run ahead of the chunk folded next: bounds the digests
// held while one slow read holds up the fold.
constexpr std::uint64_t WINDOW = 64;
// A chunk is read in pieces that stay in the core's own cache between the copy
// out of the page cache and the hash.
constexpr std::size_t PIECE_BYTES = 128 * 1024;
static_assert(HASH_CHUNK_BYTES % PIECE_BYTES == 0);

// An EVP_MD_CTX for the life of one thread's share.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw std::bad_alloc();
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  EVP_MD_CTX* get() const { return ctx_; }

 private:
  EVP_MD_CTX* ctx_;
};

const EVP_MD* sha256() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

struct Slot {
  std::array<std::uint8_t, 32> digest{};
  bool ready = false;
};

class ChunkJob {
 public:
  ChunkJob(platform::File& file, std::uint64_t chunks, ChunkedHasher& hasher)
      : file_(file), hasher_(hasher), end_(chunks) {}

  // One thread's share: claims chunks until none are left or one fails.
  void work() {
    std::vector<std::uint8_t> buffer;
    Sha256 sha;
    while (auto index = claim()) {
      try {
        if (buffer.empty()) buffer.resize(PIECE_BYTES);
        deliver(*index, hash_chunk(*index, buffer, sha.get()));
      } catch (...) {
        fail();
        throw;
      }
    }
  }

  std::uint64_t folded() const {
    std::lock_guard lock(mutex_);
    return folded_;
  }

 private:
  std::optional<std::uint64_t> claim() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || next_ >= end_ || next_ < folded_ + WINDOW; });
    if (failed_ || next_ >= end_) return std::nullopt;
    return next_++;
  }

  // Not ready when the file ends inside the chunk.
  Slot hash_chunk(std::uint64_t index, std::span<std::uint8_t> buffer, EVP_MD_CTX* ctx) {
    Slot done;
    if (EVP_DigestInit_ex(ctx, sha256(), nullptr) != 1) throw std::bad_alloc();
    const std::uint64_t start = index * HASH_CHUNK_BYTES;
    for (std::uint64_t at = 0; at < HASH_CHUNK_BYTES; at += buffer.size()) {
      const std::size_t n = file_.read_full_at(buffer, start + at);
      if (n < buffer.size()) return done;
      EVP_DigestUpdate(ctx, buffer.data(), n);
    }
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, done.digest.data(), &len);
    done.ready = true;
    return done;
  }

  // A chunk the file did not fill ends the run there: the caller reads on from
  // it, as a sequential reader would.
  void deliver(std::uint64_t index, const Slot& done) {
    std::lock_guard lock(mutex_);
    if (!done.ready) {
      end_ = std::min(end_, index);
    } else if (index < end_) {
      slots_[index % WINDOW] = done;
    }
    while (folded_ < end_ && slots_[folded_ % WINDOW].ready) {
      Slot& slot = slots_[folded_ % WINDOW];
      hasher_.append_chunk_digest(slot.digest);
      slot.ready = false;
      ++folded_;
    }
    changed_.notify_all();
  }

  void fail() {
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
  }

  platform::File& file_;
  ChunkedHasher& hasher_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t end_;
  std::uint64_t next_ = 0;
  std::uint64_t folded_ = 0;
  bool failed_ = false;
  std::array<Slot, WINDOW> slots_{};
};

std::size_t helper_count(std::uint64_t chunks) {
  const std::uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<std::size_t>(std::min(cores - 1, chunks > 0 ? chunks - 1 : 0));
}

}  // namespace

std::uint64_t hash_whole_chunks(platform::File& file, std::uint64_t chunks, ChunkedHasher& hasher,
                                boost::asio::thread_pool* pool) {
  ChunkJob job(file, chunks, hasher);
  runtime::share_work(pool, helper_count(chunks), [&] { job.work(); });
  return job.folded();
}

}  // namespace brisvan::transfer
