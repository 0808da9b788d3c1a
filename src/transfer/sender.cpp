#include "transfer/sender.hpp"

#include <algorithm>
#include <exception>
#include <variant>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "platform/read_ahead.hpp"
#include "runtime/blocking.hpp"
#include "runtime/deadline.hpp"
#include "transfer/codec.hpp"
#include "transfer/refused.hpp"
#include "transfer/source_errors.hpp"

namespace brisvan::transfer {
namespace {

namespace asio = boost::asio;

struct SendState {
  PacketLink& link;
  const ReportProgress& report;
  const SendLimits& limits;
  std::uint64_t total;
  std::uint64_t budget = CHECKPOINT_BYTES;
  std::uint64_t done = 0;
  Bytes block;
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
  try {
    co_await runtime::with_deadline(s.limits.refusal_look, read_control_frame(s.link));
  } catch (const Refused&) {
    throw;
  } catch (...) {
  }
  std::rethrow_exception(failure);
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
  std::uint64_t position = off;
  const std::size_t step = s.link.max_packet();
  while (position < entry.size) {
    const auto n = static_cast<std::size_t>(
        std::min({entry.size - position, s.budget, std::uint64_t{TRANSFER_BLOCK_SIZE}}));
    const std::span<std::uint8_t> data(s.block.data(), n);
    const std::size_t got = co_await runtime::run_blocking([&] { return file.read_full(data); });
    if (got < n) throw Error("early eof");
    for (std::size_t at = 0; at < n; at += step) {
      co_await send_data_packet(s, ByteView(data).subspan(at, std::min(step, n - at)));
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
  }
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

  SendState s{link, report_progress, limits, prepared.total, CHECKPOINT_BYTES, 0, {}};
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
