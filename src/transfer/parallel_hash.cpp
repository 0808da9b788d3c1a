#include "transfer/parallel_hash.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <semaphore>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "transfer/chunked_hash.hpp"

namespace brisvan::transfer {
namespace {

// Copying from the page cache costs a third of hashing, and one hashing
// thread alone falls behind whenever it is preempted; so the caller reads
// whole chunks into slots while helpers digest them, and the caller folds the
// digests in file order.
constexpr std::size_t CHUNKS_PER_SLOT = 2;
constexpr std::size_t SLOT_BYTES = CHUNKS_PER_SLOT * HASH_CHUNK_BYTES;
constexpr std::size_t SLOTS = 6;
constexpr std::size_t HASHERS = 2;
static_assert(HASHERS <= SLOTS);

using Digest = std::array<std::uint8_t, 32>;

struct Slot {
  std::size_t length = 0;
  std::array<Digest, CHUNKS_PER_SLOT> digests{};
  std::binary_semaphore ready{0};  // filled by the reader
  std::binary_semaphore done{0};   // digested by a helper
};

const EVP_MD* sha256() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

std::string parallel_chunked_hash(platform::File& file) {
  std::vector<std::uint8_t> buffer(SLOTS * SLOT_BYTES);
  std::array<Slot, SLOTS> slots;
  std::atomic<std::size_t> next_task{0};
  std::atomic<bool> stop{false};

  auto digest_slots = [&] {
    while (true) {
      const std::size_t task = next_task.fetch_add(1);
      Slot& slot = slots[task % SLOTS];
      slot.ready.acquire();
      if (stop) return;
      const std::uint8_t* bytes = buffer.data() + (task % SLOTS) * SLOT_BYTES;
      for (std::size_t c = 0; c * HASH_CHUNK_BYTES < slot.length; ++c) {
        const std::size_t len =
            std::min<std::size_t>(HASH_CHUNK_BYTES, slot.length - c * HASH_CHUNK_BYTES);
        unsigned int out_len = 0;
        EVP_Digest(bytes + c * HASH_CHUNK_BYTES, len, slot.digests[c].data(), &out_len, sha256(),
                   nullptr);
      }
      slot.done.release();
    }
  };
  std::array<std::thread, HASHERS> helpers;
  for (auto& h : helpers) h = std::thread(digest_slots);

  EVP_MD_CTX* outer = EVP_MD_CTX_new();
  EVP_DigestInit_ex(outer, sha256(), nullptr);
  std::exception_ptr failure;
  std::size_t issued = 0;
  std::size_t folded = 0;
  bool end = false;
  while (true) {
    if (!end && issued - folded < SLOTS) {
      Slot& slot = slots[issued % SLOTS];
      try {
        // Whole slots keep chunk boundaries at slot boundaries.
        slot.length = file.read_full(
            std::span<std::uint8_t>(buffer.data() + (issued % SLOTS) * SLOT_BYTES, SLOT_BYTES));
      } catch (...) {
        failure = std::current_exception();
        slot.length = 0;
      }
      end = slot.length < SLOT_BYTES;
      if (slot.length == 0) continue;
      ++issued;
      slot.ready.release();
      continue;
    }
    if (folded == issued) break;
    Slot& slot = slots[folded % SLOTS];
    slot.done.acquire();
    const std::size_t chunks = (slot.length + HASH_CHUNK_BYTES - 1) / HASH_CHUNK_BYTES;
    for (std::size_t c = 0; c < chunks; ++c) {
      EVP_DigestUpdate(outer, slot.digests[c].data(), slot.digests[c].size());
    }
    ++folded;
  }
  // Every issued slot is folded, so each helper now waits on a slot that is
  // never filled: wake them to leave.
  stop = true;
  for (std::size_t i = 0; i < HASHERS; ++i) slots[(issued + i) % SLOTS].ready.release();
  for (auto& h : helpers) h.join();

  Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(outer, out.data(), &len);
  EVP_MD_CTX_free(outer);
  if (failure) std::rethrow_exception(failure);
  return to_hex(out);
}

}  // namespace brisvan::transfer
