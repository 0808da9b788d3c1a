#include "transfer/sender.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "platform/read_ahead.hpp"
#include "runtime/blocking.hpp"
#include "runtime/deadline.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/pool_job.hpp"
#include "runtime/runtime.hpp"
#include "transfer/codec.hpp"
#include "transfer/refused.hpp"
#include "transfer/source_errors.hpp"

namespace brisvan::transfer {
namespace {

namespace asio = boost::asio;

// Reads a source's next block on the blocking pool while the last packet of the
// block before is sent, so that the pool's round trip stays out of the data path.
// One read at a time; the file and the spare buffer belong to it while it runs.
class BlockReader {
 public:
  void open(platform::File file) {
    if (!state_) state_ = std::make_shared<State>();
    state_->file = std::move(file);
  }

  // Starts reading n bytes (at most TRANSFER_BLOCK_SIZE) at the file's cursor.
  void start(std::size_t n) {
    auto* runtime = runtime::Runtime::current();
    if (!runtime) throw Error("No blocking pool for reading the source");
    if (state_->spare.size() < TRANSFER_BLOCK_SIZE) state_->spare.assign(TRANSFER_BLOCK_SIZE, 0);
    pending_.emplace(runtime::start_job(runtime->blocking_pool().get_executor(), [state = state_, n] {
      state->got = state->file.read_full(std::span<std::uint8_t>(state->spare.data(), n));
    }));
  }

  // Waits for the read started last and swaps its bytes into block, whose old
  // bytes become the spare. Returns how many were read.
  asio::awaitable<std::size_t> take(Bytes& block) {
    auto pending = std::move(*pending_);
    pending_.reset();
    std::exception_ptr failure = co_await pending.receive();
    if (failure) std::rethrow_exception(failure);
    std::swap(block, state_->spare);
    co_return state_->got;
  }

  // Waits for a running read, drops its error and closes the file.
  asio::awaitable<void> close() {
    if (pending_) {
      auto pending = std::move(*pending_);
      pending_.reset();
      co_await pending.receive();
    }
    if (state_) state_->file = platform::File();
  }

 private:
  struct State {
    platform::File file;
    Bytes spare;
    std::size_t got = 0;
  };
  std::shared_ptr<State> state_;
  std::optional<runtime::OneshotReceiver<std::exception_ptr>> pending_;
};

struct SendState {
  PacketLink& link;
  const ReportProgress& report;
  const SendLimits& limits;
  std::uint64_t total;
  std::uint64_t budget = CHECKPOINT_BYTES;
  std::uint64_t done = 0;
  Bytes block;
  BlockReader reader;
};

void report(const SendState& s) {
  if (s.report) s.report(s.done, s.total);
}

// A receiver that refuses while we stream lingers for a while; when it has gone
// before we reach a reading point, its `refused` frame may still be waiting
// behind the failed send.
asio::awaitable<void> send_data_packet(SendState& s, ByteView piece) {
  std::exception_ptr failure;
  try {
    co_await s.link.send_packet(piece);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // A peer that stopped taking data for the link's whole limit has nothing on its way.
  if (find_cause<PeerStalled>(failure)) std::rethrow_exception(failure);
  try {
    co_await runtime::with_deadline(s.limits.refusal_look, read_control_frame(s.link));
  } catch (const Refused&) {
    throw;
  } catch (...) {
  }
  std::rethrow_exception(failure);
}

// The next block: it never crosses a file end or a checkpoint.
std::size_t block_length(std::uint64_t size, std::uint64_t position, std::uint64_t budget) {
  return static_cast<std::size_t>(std::min({size - position, budget, std::uint64_t{TRANSFER_BLOCK_SIZE}}));
}

asio::awaitable<void> stream_blocks(SendState& s, std::uint64_t size, std::uint64_t position) {
  const std::size_t step = s.link.max_packet();
  std::size_t n = block_length(size, position, s.budget);
  s.reader.start(n);
  while (position < size) {
    const std::size_t got = co_await s.reader.take(s.block);
    if (got < n) throw Error("early eof");
    const std::uint64_t budget_after = s.budget == n ? CHECKPOINT_BYTES : s.budget - n;
    const std::size_t next = position + n < size ? block_length(size, position + n, budget_after) : 0;
    const ByteView data(s.block.data(), n);
    for (std::size_t at = 0; at < n; at += step) {
      const std::size_t piece = std::min(step, n - at);
      // Reading ahead past a checkpoint is fine: only sending waits for the `ack`.
      if (at + piece == n && next > 0) s.reader.start(next);
      co_await send_data_packet(s, data.subspan(at, piece));
    }
    position += n;
    s.done += n;
    s.budget -= n;
    if (s.budget == 0) {
      Frame frame = co_await read_control_frame(s.link);
      if (!std::holds_alternative<Frame::Ack>(frame.value)) {
        throw Error("Peer did not acknowledge the checkpoint");
      }
      s.budget = CHECKPOINT_BYTES;
    }
    report(s);
    n = next;
  }
}

asio::awaitable<void> stream_file(SendState& s, const Entry& entry, const std::filesystem::path& source,
                                  std::uint64_t off) {
  if (off > entry.size) throw Error("Invalid resume offset");
  platform::File file = co_await runtime::run_blocking([&] {
    try {
      return platform::File::open_read(source);
    } catch (const std::exception&) {
      throw SourceUnreadable(std::current_exception());
    }
  });
  const std::uint64_t size = co_await runtime::run_blocking([&] {
    std::uint64_t found = file.size();
    if (found == entry.size && off < found) {
      file.seek(off);
      platform::advise_sequential_read(file);
    }
    return found;
  });
  if (size != entry.size) throw SourceChanged();
  s.done += off;
  if (off == entry.size) co_return;
  s.reader.open(std::move(file));
  std::exception_ptr failure;
  try {
    co_await stream_blocks(s, entry.size, off);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await s.reader.close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

asio::awaitable<void> send_transfer(PacketLink& link, const Prepared& prepared, ReportProgress report_progress,
                                    SendLimits limits) {
  // Named: gcc 12 destroys braced temporaries in co_await twice.
  const Frame offer{Frame::Files{prepared.id, clone_entries(prepared.entries)}};
  co_await write_control_frame(link, offer);

  Frame reply = co_await read_control_frame(link);
  auto* plan = std::get_if<Frame::Plan>(&reply.value);
  if (!plan) throw Error("Peer did not send a transfer plan");
  if (plan->offsets.size() != prepared.entries.size()) throw Error("Invalid resume plan");

  SendState s{link, report_progress, limits, prepared.total, CHECKPOINT_BYTES, 0, {}, {}};
  s.block.assign(TRANSFER_BLOCK_SIZE, 0);
  const std::size_t count = std::min(prepared.entries.size(), prepared.sources.size());
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = prepared.entries[i];
    const auto& offset = plan->offsets[i];
    if (!offset) {
      s.done += entry.size;
      report(s);
      continue;
    }
    co_await stream_file(s, entry, prepared.sources[i], *offset);
  }

  Frame last = co_await read_control_frame(link);
  if (!std::holds_alternative<Frame::Complete>(last.value)) throw Error("Peer did not confirm the transfer");
}

asio::awaitable<void> send_and_report(PacketLink& link, const Prepared& prepared, Progress& progress,
                                      ProgressSink sink, SendLimits limits) {
  progress.state = ProgressState::Sending;
  ProgressReporter reporter(progress, std::move(sink), limits.progress_interval);
  reporter.open();
  co_await send_transfer(link, prepared, reporter.callback(), limits);
}

}  // namespace brisvan::transfer
