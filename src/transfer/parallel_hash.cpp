#include "transfer/parallel_hash.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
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

enum class SlotState { Empty, Ready, Done };

struct Slot {
  SlotState state = SlotState::Empty;
  std::size_t length = 0;
  std::array<Digest, CHUNKS_PER_SLOT> digests{};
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
  // A mutex and one condition for all slot changes: a slot holds milliseconds
  // of work, so the handovers are rare.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next_task = 0;
  bool stop = false;

  auto digest_slots = [&] {
    std::unique_lock lock(mutex);
    while (true) {
      const std::size_t task = next_task++;
      Slot& slot = slots[task % SLOTS];
      changed.wait(lock, [&] { return stop || slot.state == SlotState::Ready; });
      if (stop) return;
      const std::size_t length = slot.length;
      lock.unlock();
      const std::uint8_t* bytes = buffer.data() + (task % SLOTS) * SLOT_BYTES;
      for (std::size_t c = 0; c * HASH_CHUNK_BYTES < length; ++c) {
        const std::size_t len = std::min(HASH_CHUNK_BYTES, length - c * HASH_CHUNK_BYTES);
        unsigned int out_len = 0;
        EVP_Digest(bytes + c * HASH_CHUNK_BYTES, len, slot.digests[c].data(), &out_len, sha256(),
                   nullptr);
      }
      lock.lock();
      slot.state = SlotState::Done;
      changed.notify_all();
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
      // The slot is Empty: no helper touches it until it is marked Ready.
      Slot& slot = slots[issued % SLOTS];
      std::size_t length = 0;
      try {
        // Whole slots keep chunk boundaries at slot boundaries.
        length = file.read_full(
            std::span<std::uint8_t>(buffer.data() + (issued % SLOTS) * SLOT_BYTES, SLOT_BYTES));
      } catch (...) {
        failure = std::current_exception();
      }
      end = length < SLOT_BYTES;
      if (length == 0) continue;
      ++issued;
      std::lock_guard guard(mutex);
      slot.length = length;
      slot.state = SlotState::Ready;
      changed.notify_all();
      continue;
    }
    if (folded == issued) break;
    Slot& slot = slots[folded % SLOTS];
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slot.state == SlotState::Done; });
      slot.state = SlotState::Empty;
    }
    const std::size_t chunks = (slot.length + HASH_CHUNK_BYTES - 1) / HASH_CHUNK_BYTES;
    for (std::size_t c = 0; c < chunks; ++c) {
      EVP_DigestUpdate(outer, slot.digests[c].data(), slot.digests[c].size());
    }
    ++folded;
  }
  {
    std::lock_guard guard(mutex);
    stop = true;
    changed.notify_all();
  }
  for (auto& h : helpers) h.join();

  Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(outer, out.data(), &len);
  EVP_MD_CTX_free(outer);
  if (failure) std::rethrow_exception(failure);
  return to_hex(out);
}

}  // namespace brisvan::transfer
