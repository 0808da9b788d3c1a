/*
 * Writes and hashes received data in blocks on two strands of the blocking pool, while the caller
 * goes on filling the next block. The caller alternates room and fill; a block leaves through
 * hand_on as a flight, and next_block takes the oldest flight back when MAX_FLIGHTS are out. The
 * file and the hasher sit in shared state that each job co-owns. digest and sync hand on what is
 * left, but take does not, so it belongs after them.
 */
#include "transfer/part_file.hpp"

#include <algorithm>
#include <utility>

#include "base/error.hpp"
#include "runtime/pool_job.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::transfer {

namespace asio = boost::asio;

namespace {

// Blocks handed on and not yet landed: enough to ride out a busy pool.
constexpr std::size_t MAX_FLIGHTS = 3;
// A block this small is hashed in place: a pool round trip would cost more,
// which counts for transfers of many small files.
constexpr std::size_t HASH_IN_PLACE_BYTES = 65536;

}  // namespace

PartFile::PartFile(platform::File file, ChunkedHasher hasher, ReceiveBlocks& blocks)
    : state_(std::make_shared<State>(State{std::move(file), std::move(hasher)})), blocks_(blocks) {
  // Without a current runtime both strands stay empty; hand_on then throws once there is data, and
  // sync throws regardless.
  if (auto* runtime = runtime::Runtime::current()) {
    writes_.emplace(asio::make_strand(runtime->blocking_pool().get_executor()));
    hashes_.emplace(asio::make_strand(runtime->blocking_pool().get_executor()));
  }
}

PartFile::~PartFile() {
  // Blocks in flight may still be read by a job, so only the block being filled can go back to the
  // spares.
  if (filling_) blocks_.spare.push_back(std::move(filling_));
}

// Moves the receiver out before waiting, so a result is consumed once: a later wait on it returns
// immediately and an error is not thrown twice.
asio::awaitable<void> PartFile::wait(Done& done) {
  if (!done) co_return;
  auto receiver = std::move(*done);
  done.reset();
  std::exception_ptr failure = co_await receiver.receive();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> PartFile::land(Flight& flight) {
  std::exception_ptr failure;
  try {
    co_await wait(flight.written);
  } catch (...) {
    failure = std::current_exception();
  }
  // The hashing reads the same block: it must end before the block is reused.
  try {
    co_await wait(flight.hashed);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// Goes on after a failure, so that no job still reads a block when it returns to the spares, and
// throws the first error at the end.
asio::awaitable<void> PartFile::land_all() {
  std::exception_ptr failure;
  while (!flights_.empty()) {
    try {
      co_await land(flights_.front());
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    blocks_.spare.push_back(std::move(flights_.front().block));
    flights_.pop_front();
  }
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> PartFile::wait_hashed() {
  for (auto& flight : flights_) co_await wait(flight.hashed);
}

asio::awaitable<std::shared_ptr<Bytes>> PartFile::next_block() {
  if (flights_.size() >= MAX_FLIGHTS) {
    Flight oldest = std::move(flights_.front());
    flights_.pop_front();
    co_await land(oldest);
    co_return std::move(oldest.block);
  }
  if (!blocks_.spare.empty()) {
    auto block = std::move(blocks_.spare.back());
    blocks_.spare.pop_back();
    // A spare of another size is dropped, because room counts on a block of full capacity.
    if (block->size() == blocks_.capacity) co_return block;
  }
  co_return std::make_shared<Bytes>(blocks_.capacity);
}

// With a capacity of 1048576 and 1048000 bytes used, 576 are left: a request for 1000 hands the
// block on and gets an empty one. The span is good only until the block is handed on.
asio::awaitable<std::span<std::uint8_t>> PartFile::room(std::size_t least) {
  least = std::min(least, blocks_.capacity);
  if (filling_ && filling_->size() - used_ < least) co_await hand_on();
  if (!filling_) {
    filling_ = co_await next_block();
    used_ = 0;
  }
  co_return std::span<std::uint8_t>(*filling_).subspan(used_);
}

asio::awaitable<void> PartFile::hand_on() {
  if (!filling_ || used_ == 0) co_return;
  if (!writes_) throw Error("No blocking pool for the part file");
  Flight flight{std::move(filling_), std::nullopt, std::nullopt};
  const ByteView bytes = ByteView(*flight.block).first(used_);
  used_ = 0;
  flight.written.emplace(runtime::start_job(*writes_, [state = state_, block = flight.block, bytes] {
    if (state->write_failed) throw Error("An earlier write of the part file failed");
    try {
      state->file.write_all(bytes);
    } catch (...) {
      state->write_failed = true;
      throw;
    }
  }));
  // Hashing here runs outside the hash strand, so the queued hash jobs must end first; otherwise
  // bytes would enter out of order, or from two threads at once.
  if (bytes.size() <= HASH_IN_PLACE_BYTES) {
    std::exception_ptr failure;
    try {
      co_await wait_hashed();
    } catch (...) {
      failure = std::current_exception();
    }
    // Recorded even after a failure: the write is already queued, and a later call has to wait for
    // it.
    flights_.push_back(std::move(flight));
    if (failure) std::rethrow_exception(failure);
    state_->hasher.update(bytes);
    co_return;
  }
  flight.hashed.emplace(
      runtime::start_job(*hashes_, [state = state_, block = flight.block, bytes] { state->hasher.update(bytes); }));
  flights_.push_back(std::move(flight));
}

asio::awaitable<void> PartFile::sync() {
  co_await hand_on();
  if (!writes_) throw Error("No blocking pool for the part file");
  // Behind every write on their chain: one pool round trip for the lot.
  Done synced = runtime::start_job(*writes_, [state = state_] {
    if (!state->write_failed) state->file.flush_to_disk();
  });
  std::exception_ptr failure;
  try {
    co_await wait(synced);
  } catch (...) {
    failure = std::current_exception();
  }
  // A flush skipped after a failed write reports nothing itself; the write's own error comes out
  // of these waits.
  for (auto& flight : flights_) co_await wait(flight.written);
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<std::string> PartFile::digest() {
  co_await hand_on();
  co_await wait_hashed();
  // The hash strand has no job of this file left here, so the hasher can be finished on the
  // calling side while writes still run.
  co_return state_->hasher.finish();
}

asio::awaitable<platform::File> PartFile::take() {
  co_await land_all();
  // Leaves the shared file moved-from, so no write or sync may follow.
  co_return std::move(state_->file);
}

asio::awaitable<void> PartFile::settle() {
  try {
    co_await land_all();
  } catch (...) {
  }
}

}  // namespace brisvan::transfer
