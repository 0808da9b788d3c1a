#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "platform/file.hpp"
#include "runtime/oneshot.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/limits.hpp"

namespace brisvan::transfer {

// The blocks that received file data is read into, kept across the files of one
// transfer so that each is allocated (and zeroed) once.
struct ReceiveBlocks {
  std::size_t capacity = TRANSFER_BLOCK_SIZE;
  std::vector<std::shared_ptr<Bytes>> spare;
};

// A part file filled block by block while the next packets arrive: packets are
// received straight into the block being filled, and each handed-on block is
// written by one chain of blocking-pool jobs and hashed by another, both in
// order, so that neither the disk nor SHA-256 holds up the link. A few blocks
// may be in flight; a write error comes back from a later call.
class PartFile {
 public:
  // hasher holds the hash of what the file keeps already; handed-on bytes are
  // added in order.
  PartFile(platform::File file, ChunkedHasher hasher, ReceiveBlocks& blocks);
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  // A job still running keeps the file and its block alive until it ends.
  ~PartFile();

  // Free room at the end of the block being filled, at least `least` bytes (or a
  // whole block): a block with less room is handed on first.
  boost::asio::awaitable<std::span<std::uint8_t>> room(std::size_t least);
  // Adds the first n bytes of the last room() to the data.
  void fill(std::size_t n) { used_ += n; }
  // Hands the block being filled on to its write and hash.
  boost::asio::awaitable<void> hand_on();
  // Hands on, then flushes everything written to the disk (data and metadata);
  // does not wait for the hashing.
  boost::asio::awaitable<void> sync();
  // The hash of everything kept and handed on, once it is hashed.
  boost::asio::awaitable<std::string> digest();
  // The file, once every job has ended.
  boost::asio::awaitable<platform::File> take();
  // Waits for every job and drops their errors, for failure paths.
  boost::asio::awaitable<void> settle();

 private:
  using Pool = boost::asio::strand<boost::asio::thread_pool::executor_type>;
  using Done = std::optional<runtime::OneshotReceiver<std::exception_ptr>>;
  struct State {
    platform::File file;
    ChunkedHasher hasher;
    // Set on the write chain by a failed write: later writes would leave a gap.
    bool write_failed = false;
  };
  struct Flight {
    std::shared_ptr<Bytes> block;
    Done written;
    Done hashed;
  };

  static boost::asio::awaitable<void> wait(Done& done);
  // Both jobs of a flight; the write's error comes first.
  static boost::asio::awaitable<void> land(Flight& flight);
  boost::asio::awaitable<void> land_all();
  boost::asio::awaitable<void> wait_hashed();
  boost::asio::awaitable<std::shared_ptr<Bytes>> next_block();

  std::shared_ptr<State> state_;
  ReceiveBlocks& blocks_;
  std::optional<Pool> writes_;
  std::optional<Pool> hashes_;
  std::shared_ptr<Bytes> filling_;
  std::size_t used_ = 0;
  std::deque<Flight> flights_;
};

}  // namespace brisvan::transfer
