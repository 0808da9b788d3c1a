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
    while (auto index = claim()) {
      try {
        if (buffer.empty()) buffer.resize(HASH_CHUNK_BYTES);
        const std::size_t n = file_.read_full_at(buffer, *index * HASH_CHUNK_BYTES);
        Slot done;
        if (n == buffer.size()) {
          unsigned int len = 0;
          if (EVP_Digest(buffer.data(), n, done.digest.data(), &len, sha256(), nullptr) != 1) {
            throw std::bad_alloc();
          }
          done.ready = true;
        }
        deliver(*index, done);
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
