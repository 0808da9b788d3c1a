/*
 * Runs the receiving side of one transfer over a packet link. receive_and_report wraps
 * receive_transfer with progress records and the refusal sent on failure; receive_transfer reads
 * the first frame and either saves a text note or takes a file offer. For an offer, the session is
 * opened and planned, the plan is sent, the files follow in entry order, and a complete frame ends
 * it. Disk work runs in blocking jobs that the coroutine awaits, so they can use its locals and
 * the shared OfferState by reference.
 */
#include "transfer/receiver.hpp"

#include <algorithm>
#include <memory>
#include <variant>

#include "base/error.hpp"
#include "platform/fs.hpp"
#include "runtime/blocking.hpp"
#include "runtime/shared_work.hpp"
#include "platform/atomic_write.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/codec.hpp"
#include "transfer/commit.hpp"
#include "transfer/part_file.hpp"
#include "transfer/paths.hpp"
#include "transfer/refusal.hpp"
#include "transfer/validate.hpp"

namespace brisvan::transfer {
namespace {

namespace asio = boost::asio;

// The state of one offer across its files. done includes skipped entries and kept prefixes, while
// budget falls only with received data and is not reset between files: after a first file of 5
// MiB, 3 MiB remain until the next ack. The references point into the callers' coroutine frames,
// which outlive it.
struct OfferState {
  PacketLink& link;
  const ReportProgress& report;
  const ReceiveOptions& options;
  std::shared_ptr<const PartialsFolder> session;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t budget = CHECKPOINT_BYTES;
  // For hashing the kept prefix of a part file.
  Bytes buffer;
  ReceiveBlocks blocks;
};

void report(const OfferState& s) {
  if (s.report) s.report(s.done, s.total);
}

// The callers run this inside blocking jobs, so the hook does not hold up the coroutine's thread.
void before(const OfferState& s, ReceiveStep step, std::uint64_t index) {
  if (s.options.before_step) s.options.before_step(step, index);
}

asio::awaitable<void> save_text_note(const std::filesystem::path& root, PacketLink& link,
                                     const std::string& body) {
  if (body.empty() || body.size() > MAX_TEXT_NOTE_LEN) throw Error("Invalid text message");
  const auto path = root / path_from_utf8(text_note_name(Uuid::generate_v4()));
  // The note is written before the complete frame goes out, so a failed write reaches the sender
  // as a refusal instead. The fresh UUID keeps notes from sharing a name.
  co_await runtime::run_blocking([&] { platform::write_file_atomically(path, as_bytes(body)); });
  const Frame complete{Frame::Complete{}};
  co_await write_control_frame(link, complete);
  co_await link.finish();
}

// Opens the part file at its resume offset and hashes the prefix it keeps: the
// whole chunks of it on free pool threads too, as a long prefix takes seconds.
platform::File open_part(OfferState& s, std::uint64_t index, std::uint64_t off, ChunkedHasher& hasher) {
  before(s, ReceiveStep::OpeningPart, index);
  // Once per file: a folder swapped for a link since the session opened fails it.
  check_in_place(*s.session);
  auto file = s.session->transfer.open_file(part_name(index), {.read = true, .write = true, .create = true});
  // Cuts off what the plan did not keep: a part too long for its entry was planned at 0 and is
  // emptied here.
  file.set_len(off);
  // With 2.5 chunks kept, whole is 2: those two are hashed on the pool and the loop below adds the
  // remaining half.
  const std::uint64_t whole = off / HASH_CHUNK_BYTES;
  std::uint64_t at = 0;
  if (whole > 0) {
    at = hash_whole_chunks(file, whole, hasher, runtime::current_pool()) * HASH_CHUNK_BYTES;
    // Fewer chunks than asked for means that the file ended early, so the hash would not cover the
    // prefix.
    if (at < whole * HASH_CHUNK_BYTES) throw Error("early eof");
  }
  while (at < off) {
    s.buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(off - at, TRANSFER_BLOCK_SIZE)));
    if (file.read_full_at(s.buffer, at) < s.buffer.size()) throw Error("early eof");
    hasher.update(s.buffer);
    at += s.buffer.size();
  }
  s.buffer.clear();
  // Received data is appended from here on.
  file.seek(off);
  return file;
}

asio::awaitable<void> receive_data(OfferState& s, const Entry& entry, std::uint64_t position, PartFile& part) {
  const std::size_t most = s.link.max_packet();
  while (position < entry.size) {
    // Room for the largest packet is asked for before the size of the next one is known.
    const std::span<std::uint8_t> room = co_await part.room(most);
    const std::size_t n = co_await s.link.recv_packet_into(room);
    // A packet may end at a checkpoint or at the end of the file but not cross either: with 1000
    // bytes of budget and 5000 left in the file, 1000 is accepted and 1001 refused. The check also
    // keeps the unsigned budget from wrapping, and refusing 0 keeps the loop moving.
    const std::uint64_t limit = std::min(s.budget, entry.size - position);
    if (n == 0 || n > limit || n > room.size()) throw Error("Unexpected file data");
    part.fill(n);
    position += n;
    s.done += n;
    s.budget -= n;
    if (s.budget == 0) {
      // Every `ack` stands for data on the disk.
      co_await part.sync();
      const Frame ack{Frame::Ack{}};
      co_await write_control_frame(s.link, ack);
      s.budget = CHECKPOINT_BYTES;
    } else if (position == entry.size) {
      // sync() has already handed the block on when a checkpoint falls on the last byte; otherwise
      // the final, partly filled block must be handed on here.
      co_await part.hand_on();
    }
    report(s);
  }
}

asio::awaitable<void> receive_file(OfferState& s, const Entry& entry, std::uint64_t index, std::uint64_t off) {
  ChunkedHasher hasher;
  platform::File opened = co_await runtime::run_blocking([&] { return open_part(s, index, off, hasher); });
  s.done += off;
  PartFile part(std::move(opened), std::move(hasher), s.blocks);
  // co_await is not allowed in a catch handler, so the exception is kept and the waiting is done
  // after it.
  std::exception_ptr failure;
  std::string digest;
  try {
    co_await receive_data(s, entry, off, part);
    // An empty or fully kept file receives no data, yet its digest is still checked below.
    digest = co_await part.digest();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // No write of this transfer may land after its lock is released.
    co_await part.settle();
    std::rethrow_exception(failure);
  }

  // The digest covers the kept prefix too, so damage from an earlier session also fails. The part
  // file is removed, as resuming from it would bring back the same bad bytes.
  if (digest != entry.hash) {
    co_await part.settle();
    platform::File file = co_await part.take();
    co_await runtime::run_blocking([&] {
      // Closed before removal because Windows can refuse to delete an open file.
      file.close();
      s.session->transfer.remove_file(part_name(index));
    });
    throw Error("Integrity check failed: " + entry.path);
  }
  // The digest waits for hashing only; take() waits for the writes as well, so that the file is
  // complete before it is committed.
  platform::File file = co_await part.take();
  co_await runtime::run_blocking([&] {
    before(s, ReceiveStep::Committing, index);
    finish_received_file(entry, std::move(file), s.session, index);
  });
}

asio::awaitable<void> receive_offer(const std::filesystem::path& root, PacketLink& link,
                                    const ReportProgress& report_progress, const Uuid& from,
                                    const ReceiveOptions& options, Frame::Files offer) {
  if (!is_lower_hex_digest(offer.id)) throw Error("Invalid transfer identity");
  OfferState s{link, report_progress, options, nullptr, 0, 0, CHECKPOINT_BYTES, {}, {}};
  s.total = validate_entries(offer.entries);
  const LeftoverFailed leftover_failed = [&](const std::exception& e) {
    if (options.log) options.log(error_chain(e));
  };
  s.session = co_await runtime::run_blocking([&] {
    return std::make_shared<const PartialsFolder>(
        open_receive_session(root, from, offer.id, offer.entries, options.free_space, leftover_failed));
  });
  const auto offsets = s.session->offsets;
  s.buffer = new_file_buffer();
  // A block must hold at least one whole packet, or even an empty block could not give the room
  // that receive_data asks for.
  s.blocks.capacity = std::max(TRANSFER_BLOCK_SIZE, link.max_packet());
  const Frame plan{Frame::Plan{offsets}};
  co_await write_control_frame(link, plan);
  if (options.before_step) co_await runtime::run_blocking([&] { before(s, ReceiveStep::Planned, 0); });
  // Data packets carry no entry index, so the sender has to follow this same order and skip the
  // entries planned as none.
  for (std::size_t i = 0; i < offer.entries.size(); ++i) {
    const Entry& entry = offer.entries[i];
    if (!offsets[i]) {
      // Saved entries count in full so that done ends at total: with 100 bytes saved and a 50-byte
      // file kept up to 20, it goes from 100 to 120 and ends at 150.
      s.done += entry.size;
      report(s);
      continue;
    }
    co_await receive_file(s, entry, i, *offsets[i]);
  }
  const Frame complete{Frame::Complete{}};
  co_await write_control_frame(link, complete);
  co_await link.finish();
}

}  // namespace

std::string text_note_name(const Uuid& id) {
  std::string hex;
  for (char c : id.to_string()) {
    if (c != '-') hex += c;
  }
  return "Brisvan note " + hex + ".txt";
}

asio::awaitable<void> receive_transfer(std::filesystem::path root, PacketLink& link, ReportProgress report_progress,
                                       Uuid from, ReceiveOptions options) {
  Frame first = co_await read_control_frame(link);
  if (auto* note = std::get_if<Frame::Text>(&first.value)) {
    co_await save_text_note(root, link, note->body);
    co_return;
  }
  auto* offer = std::get_if<Frame::Files>(&first.value);
  if (!offer) throw Error("Invalid transfer offer");
  co_await receive_offer(root, link, report_progress, from, options, std::move(*offer));
}

asio::awaitable<void> receive_and_report(std::filesystem::path root, Uuid from, PacketLink& link,
                                         ProgressSink sink, ReceiveOptions options) {
  Progress record{ProgressState::Receiving, 0, 0};
  ProgressReporter reporter(record, std::move(sink), options.progress_interval);
  reporter.open();
  std::exception_ptr failure;
  try {
    co_await receive_transfer(std::move(root), link, reporter.callback(), from, options);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    reporter.close(ProgressState::Complete);
    co_return;
  }
  // The refusal goes out first, and the failed record is delivered before the linger so that it
  // does not wait for it. The original exception is rethrown last.
  co_await refuse_transfer(link, failure);
  reporter.close(ProgressState::Failed);
  co_await linger_after_refusal(link, options.refusal_linger);
  std::rethrow_exception(failure);
}

}  // namespace brisvan::transfer
