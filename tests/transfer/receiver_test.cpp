/*
 * Plays a scripted sender against `receive_and_report` over an in-memory pair of links and checks
 * the frames that come back, the files left on disk and the progress records. The fixture's `run`
 * starts both ends together, closes the sender's end when its script is over and returns the error
 * of each side. Scripts write an offer, read the plan, stream data and read an ack at each
 * checkpoint, or break one of these steps to see the refusal. The later tests put the real sender
 * on the other end, directly or through scenario functions that take their links as an argument.
 */
#include "transfer/receiver.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <thread>

#include "base/error.hpp"
#include "memory_pair.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_run.hpp"
#include "support/transfer_scenarios.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/codec.hpp"
#include "transfer/refused.hpp"
#include "transfer/sender.hpp"

namespace brisvan::transfer {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_memory::MemoryPair;

constexpr std::uint64_t MiB = 1048576;

std::string hash_of(std::string_view content) {
  ChunkedHasher h;
  chunked_hash_update(h, as_bytes(content));
  return chunked_hash_finish(h);
}

// Describes the content truthfully, with no modification date; tests that need a damaged file
// overwrite the hash afterwards.
Entry entry_of(std::string path, const std::string& content) {
  return Entry{std::move(path), content.size(), hash_of(content), std::nullopt};
}

// Sends content in packets of at most `max` bytes.
asio::awaitable<void> send_data(PacketLink& link, std::string_view content, std::size_t max) {
  // `substr` shortens the last piece by itself, and empty content sends no packet at all. `max`
  // has to be above zero or the loop would not advance. The caller keeps the content alive until
  // the coroutine ends, since only a view is passed.
  for (std::size_t at = 0; at < content.size(); at += max) {
    co_await link.send_packet(as_bytes(content.substr(at, max)));
  }
}

// The reason of the next `refused` frame, passing over `plan` and `ack`.
asio::awaitable<std::string> refusal_of(PacketLink& link) {
  try {
    // The loop has no exit of its own: a refusal arrives as a `Refused` exception. Any other
    // error, such as a closed link, passes on to the script.
    for (;;) co_await read_control_frame(link);
  } catch (const Refused& r) {
    co_return r.reason();
  }
}

// Holds what one receiver needs: a runtime, a destination inside the temporary folder, a sender
// identity, a progress log and options a test may change before it calls `run`.
struct ReceiverTest : ::testing::Test {
  runtime::Runtime rt{2};
  test::TempDir dir;
  fs::path root = dir / "root";
  Uuid from = Uuid::generate_v4();
  test::ProgressLog log;
  ReceiveOptions options;

  ReceiverTest() {
    fs::create_directories(root);
    // Shortens the wait after a refusal so that the many refusal cases do not add up.
    options.refusal_linger = 100ms;
  }

  // Rebuilds the path of the partial files, sender and transfer id joined by a hyphen, so that
  // tests can look at them from outside.
  fs::path transfer_dir(const std::string& id) { return root / ".brisvan-partials" / (from.to_string() + "-" + id); }

  // receive_and_report on one end, the scripted sender on the other; the
  // sender's end is closed once the script ends.
  std::pair<std::exception_ptr, std::exception_ptr> run(MemoryPair& pair, asio::awaitable<void> script) {
    // The script is taken by value and so lives in this coroutine's own frame while it is awaited.
    auto sending = [&](asio::awaitable<void> s) -> asio::awaitable<void> {
      std::exception_ptr error;
      try {
        co_await std::move(s);
      } catch (...) {
        // Kept for later so that the link is closed after a failed script as well; otherwise the
        // receiver could go on waiting for a sender that has stopped.
        error = std::current_exception();
      }
      pair.sender_end().close();
      if (error) std::rethrow_exception(error);
    };
    auto receiving = [&]() -> asio::awaitable<void> {
      co_await receive_and_report(root, from, pair.receiver_end(), log.sink(), options);
    };
    // The errors come back in the order the two were passed in, script first, and are swapped on
    // return: callers get the receiver's error first.
    auto [script_error, receive_error] = rt.block_on(test::run_both(sending(std::move(script)), receiving()));
    return {receive_error, script_error};
  }
};

// Writes `first`, or else an offer of `ten` followed by `packets` of data
// (put straight into the receiver's inbox with `inject`), then reads until the
// refusal.
asio::awaitable<std::string> refusal_script(MemoryPair& pair, std::optional<Frame> first,
                                            std::vector<Bytes> packets, bool inject) {
  auto& link = pair.sender_end();
  if (first) {
    // Cases that break the very first frame stop here and need neither an offer nor a plan.
    co_await write_control_frame(link, *first);
    co_return co_await refusal_of(link);
  }
  const std::string ten = "0123456789";
  const Frame offer{Frame::Files{std::string(64, 'd'), {entry_of("f/t.txt", ten)}}};
  co_await write_control_frame(link, offer);
  Frame plan = co_await read_control_frame(link);
  // An offset of 0 also shows that the previous case left no data behind, since the cases with
  // packets all use the same sender and transfer id.
  EXPECT_EQ(plan, Frame{Frame::Plan{{0}}});
  for (auto& p : packets) {
    if (inject) {
      pair.receiver_end().inject(p);
    } else {
      co_await link.send_packet(p);
    }
  }
  co_return co_await refusal_of(link);
}

TEST_F(ReceiverTest, RefusalsCarryTheReason) {
  const std::string ten = "0123456789";
  const std::string id(64, 'd');
  const std::string long_reason(200, 'r');
  struct Case {
    const char* name;
    std::optional<Frame> first;
    std::vector<Bytes> packets;
    bool inject;
    std::string reason;
  };
  // The data cases offer a file of 10 bytes. Eleven bytes are refused for their length alone,
  // while ten wrong ones pass that check and fail at the hash. In the long refusal the prefix
  // takes 27 of the 150 characters, so 123 of the 200 letters remain.
  const Case cases[] = {
      {"plan first", Frame{Frame::Plan{{}}}, {}, false, "Invalid transfer offer"},
      {"ack first", Frame{Frame::Ack{}}, {}, false, "Invalid transfer offer"},
      {"complete first", Frame{Frame::Complete{}}, {}, false, "Invalid transfer offer"},
      {"refused first", Frame{Frame::Refused{"stop"}}, {}, false, "Peer refused the transfer: stop"},
      {"refused first, long", Frame{Frame::Refused{long_reason}}, {}, false,
       ("Peer refused the transfer: " + long_reason).substr(0, 150)},
      {"empty note", Frame{Frame::Text{""}}, {}, false, "Invalid text message"},
      {"note too long", Frame{Frame::Text{std::string(MAX_TEXT_NOTE_LEN + 1, 'n')}}, {}, false,
       "Invalid text message"},
      {"identity upper case", Frame{Frame::Files{std::string(64, 'D'), {entry_of("a", ten)}}}, {}, false,
       "Invalid transfer identity"},
      {"identity of 63", Frame{Frame::Files{std::string(63, 'd'), {entry_of("a", ten)}}}, {}, false,
       "Invalid transfer identity"},
      {"identity of 65", Frame{Frame::Files{std::string(65, 'd'), {entry_of("a", ten)}}}, {}, false,
       "Invalid transfer identity"},
      {"no entries", Frame{Frame::Files{id, {}}}, {}, false, "Invalid number of files"},
      {"empty packet", std::nullopt, {Bytes{}}, true, "Unexpected file data"},
      {"packet past the file", std::nullopt, {Bytes(11, 'x')}, false, "Unexpected file data"},
      {"wrong bytes", std::nullopt, {Bytes(10, 'x')}, false, "Integrity check failed: f/t.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case, or `front()` below would see the opening record of the first one.
    log = test::ProgressLog();
    MemoryPair pair(rt.executor(), 16384);
    std::string reason;
    auto script = [&]() -> asio::awaitable<void> {
      reason = co_await refusal_script(pair, c.first, c.packets, c.inject);
    };
    auto [received, sent] = run(pair, script());
    EXPECT_EQ(test::message_of(sent), "");
    EXPECT_EQ(reason, c.reason);
    // The receiver's own error may be longer than what it sends; only the first 150 characters go
    // to the peer, so only those are compared.
    EXPECT_EQ(test::message_of(received).substr(0, 150), c.reason);
    const auto records = log.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front().progress, (Progress{ProgressState::Receiving, 0, 0}));
    EXPECT_EQ(records.back().progress.state, ProgressState::Failed);
  }
  // An integrity failure takes its part file along.
  EXPECT_FALSE(fs::exists(transfer_dir(id) / "0.part"));
  EXPECT_FALSE(fs::exists(root / "f" / "t.txt"));
}

TEST_F(ReceiverTest, NoteOfTheLongestLengthIsSaved) {
  MemoryPair pair(rt.executor(), 16384);
  // Exactly the limit, where one character more is refused in the table above.
  const std::string body(MAX_TEXT_NOTE_LEN, 'n');
  Frame reply;
  auto script = [&]() -> asio::awaitable<void> {
    const Frame note{Frame::Text{body}};
    co_await write_control_frame(pair.sender_end(), note);
    reply = co_await read_control_frame(pair.sender_end());
  };
  auto [received, sent] = run(pair, script());
  ASSERT_EQ(test::message_of(received), "");
  EXPECT_EQ(reply, Frame{Frame::Complete{}});
  std::vector<fs::path> notes;
  for (const auto& e : fs::directory_iterator(root)) notes.push_back(e.path());
  // A count of one also shows that a note leaves no folder for partial files in the destination.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(test::read_file(notes[0]), body);
}

// 20 MiB of new data in two files: acks after 8 and 16 MiB counted across the
// files, each for data already written, and the last 4 MiB confirmed by `complete`.
TEST_F(ReceiverTest, AcksFollowCheckpointsAcrossFilesWithTheDataWritten) {
  const std::string first = test::pattern_bytes(12 * MiB, 1);
  const std::string second = test::pattern_bytes(8 * MiB, 2);
  const std::string id(64, 'e');
  MemoryPair pair(rt.executor(), 262144);
  std::vector<std::uint64_t> part_sizes_at_acks;
  Frame last;
  auto script = [&]() -> asio::awaitable<void> {
    auto& link = pair.sender_end();
    const Frame offer{Frame::Files{id, {entry_of("a", first), entry_of("b", second)}}};
    co_await write_control_frame(link, offer);
    Frame plan = co_await read_control_frame(link);
    EXPECT_EQ(plan, (Frame{Frame::Plan{{0, 0}}}));
    const std::string all = first + second;
    // Runs for offsets 0, 8 and 16 MiB. In the last round `substr` yields the remaining 4 MiB,
    // which reach no checkpoint, so the loop ends without waiting for an ack.
    for (std::uint64_t at = 0; at < all.size(); at += CHECKPOINT_BYTES) {
      co_await send_data(link, std::string_view(all).substr(at, CHECKPOINT_BYTES), 262144);
      if (at + CHECKPOINT_BYTES > all.size()) break;
      Frame ack = co_await read_control_frame(link);
      EXPECT_EQ(ack, Frame{Frame::Ack{}});
      // The first checkpoint falls inside `a`. The second is 16 MiB into the stream, past the 12
      // MiB of `a`, and so 4 MiB into `b`.
      const auto part = transfer_dir(id) / (at == 0 ? "0.part" : "1.part");
      // Read straight after the ack: if the receiver acked before writing, the size found here
      // could be too small.
      part_sizes_at_acks.push_back(fs::file_size(part));
    }
    last = co_await read_control_frame(link);
  };
  auto [received, sent] = run(pair, script());
  ASSERT_EQ(test::message_of(received), "");
  ASSERT_EQ(test::message_of(sent), "");
  EXPECT_EQ(part_sizes_at_acks, (std::vector<std::uint64_t>{8 * MiB, 4 * MiB}));
  EXPECT_EQ(last, Frame{Frame::Complete{}});
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
  EXPECT_TRUE(test::read_file(root / "a") == first);
  EXPECT_TRUE(test::read_file(root / "b") == second);
  EXPECT_EQ(log.records().back().progress, (Progress{ProgressState::Complete, 20 * MiB, 20 * MiB}));
}

TEST_F(ReceiverTest, PacketsNeverCrossACheckpointAndAFileOnOneIsAckedBeforeItsCheck) {
  const std::string good = test::pattern_bytes(1000, 3);
  // Together with the 1000 bytes of `good` this ends exactly on the 8 MiB checkpoint.
  const std::string on_checkpoint = test::pattern_bytes(8 * MiB - 1000, 4);
  const std::string longer = test::pattern_bytes(8 * MiB + 10, 5);
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::string> data;  // per file
    std::size_t last_packet;        // size of the packet that ends the data
    std::vector<std::string> frames;
    std::string reason;
  };
  Entry bad = entry_of("x/on.bin", on_checkpoint);
  // The length stays right and only the hash is wrong, so the file fails after its last byte and
  // not before.
  bad.hash = std::string(64, '0');
  // In the first case a final packet of 2 bytes covers the last byte before the checkpoint and the
  // first one after it. The file has 10 bytes beyond the checkpoint, so the packet is refused for
  // crossing it and not for running past the file. In the second case the ack has to come before
  // the failed check.
  const Case cases[] = {
      {"a packet crossing the checkpoint", {entry_of("long", longer)}, {longer.substr(0, 8 * MiB + 1)}, 2, {},
       "Unexpected file data"},
      {"a file ending on the checkpoint, damaged", {entry_of("x/good", good), bad}, {good, on_checkpoint}, 0,
       {"ack"}, "Integrity check failed: x/on.bin"},
  };
  char digit = 'a';  // a transfer folder of its own for each case
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++digit;
    MemoryPair pair(rt.executor(), 262144);
    std::vector<std::string> frames;
    std::string reason;
    auto script = [&]() -> asio::awaitable<void> {
      auto& link = pair.sender_end();
      const Frame offer{Frame::Files{std::string(64, digit), c.entries}};
      co_await write_control_frame(link, offer);
      co_await read_control_frame(link);
      for (std::size_t i = 0; i < c.data.size(); ++i) {
        const std::string_view data = c.data[i];
        // Holds back the last bytes of the last file only, so that they go out as one packet. With
        // `last_packet` 0 the head is the whole file.
        const std::size_t head = data.size() - (i + 1 == c.data.size() ? c.last_packet : 0);
        co_await send_data(link, data.substr(0, head), 262144);
        if (head < data.size()) co_await link.send_packet(as_bytes(data.substr(head)));
      }
      try {
        // Records what arrives before the refusal, so a missing ack or one too many shows up in
        // the comparison.
        for (;;) {
          Frame f = co_await read_control_frame(link);
          frames.push_back(std::holds_alternative<Frame::Ack>(f.value) ? "ack" : "other");
        }
      } catch (const Refused& r) {
        reason = r.reason();
      }
    };
    auto [received, sent] = run(pair, script());
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(test::message_of(received), c.reason);
  }
  // Files committed before the failing one stay.
  EXPECT_TRUE(test::read_file(root / "x" / "good") == good);
  EXPECT_FALSE(fs::exists(root / "x" / "on.bin"));
}

TEST_F(ReceiverTest, NoSpaceIsRefusedBeforeThePlan) {
  // One byte less than the 10 the offer needs.
  options.free_space = [](const fs::path&) -> std::uint64_t { return 9; };
  MemoryPair pair(rt.executor(), 16384);
  std::string reason;
  auto script = [&]() -> asio::awaitable<void> {
    const Frame offer{Frame::Files{std::string(64, 'a'), {entry_of("t", "0123456789")}}};
    co_await write_control_frame(pair.sender_end(), offer);
    reason = co_await refusal_of(pair.sender_end());
  };
  auto [received, sent] = run(pair, script());
  EXPECT_EQ(reason, "Not enough free space on the receiving device");
  // The total is still 0: the refusal came before any of the offer was counted.
  EXPECT_EQ(log.records().back().progress, (Progress{ProgressState::Failed, 0, 0}));
}

// A sender that keeps streaming after the refusal reads it at its next
// checkpoint; the receiver reads and drops what comes meanwhile.
TEST_F(ReceiverTest, RefusalWaitsForTheSenderToReachItsCheckpoint) {
  // Much longer than the 5 s allowed at the end, so a receiver that sat out its full linger would
  // fail the test.
  options.refusal_linger = 10s;
  const std::string small = test::pattern_bytes(1000, 6);
  const std::string big = test::pattern_bytes(12 * MiB, 7);
  Entry bad = entry_of("bad", small);
  // The first file fails after 1000 bytes, while the sender still has most of a checkpoint to
  // stream.
  bad.hash = std::string(64, '1');
  MemoryPair pair(rt.executor(), 16384);
  std::string reason;
  std::chrono::steady_clock::time_point refused_at;
  auto script = [&]() -> asio::awaitable<void> {
    auto& link = pair.sender_end();
    const Frame offer{Frame::Files{std::string(64, 'b'), {bad, entry_of("big", big)}}};
    co_await write_control_frame(link, offer);
    co_await read_control_frame(link);
    // Every byte up to the checkpoint goes out before anything is read.
    co_await send_data(link, small, 16384);
    // Leaves out the 1000 bytes already sent for `small`, so the stream stops exactly at the
    // checkpoint, where a sender reads.
    co_await send_data(link, std::string_view(big).substr(0, CHECKPOINT_BYTES - small.size()), 16384);
    reason = co_await refusal_of(link);
    refused_at = std::chrono::steady_clock::now();
  };
  auto [received, sent] = run(pair, script());
  EXPECT_EQ(test::message_of(sent), "");
  // The reason has to survive all the data that came after it was decided.
  EXPECT_EQ(reason, "Integrity check failed: bad");
  // The receiver returned as soon as the sender went, not at the end of its linger.
  EXPECT_LT(std::chrono::steady_clock::now() - refused_at, 5s);
}

TEST_F(ReceiverTest, ProgressIsThrottledAndOpensBeforeAnyFrame) {
  const std::string content = test::pattern_bytes(2 * MiB, 8);
  test::write_file(dir / "src" / "slow.bin", content);
  // Filled in by hand, so the sender works from a known id and a source outside the destination
  // folder.
  Prepared prepared;
  prepared.id = std::string(64, '9');
  prepared.entries = {entry_of("slow.bin", content)};
  prepared.sources = {dir / "src" / "slow.bin"};
  prepared.total = content.size();
  options.progress_interval = 60ms;
  MemoryPair pair(rt.executor(), 16384);

  // Runs on the pool while the test thread goes on, because the first check needs a receiver that
  // is started but has no peer sending yet.
  auto receiving = asio::co_spawn(runtime::new_strand(rt.executor()),
                                  receive_and_report(root, from, pair.receiver_end(), log.sink(), options),
                                  asio::use_future);
  // The opening record goes out while the receiver still waits for the first frame.
  for (int i = 0; i < 200 && log.records().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].progress, (Progress{ProgressState::Receiving, 0, 0}));

  test::TapLink paced(pair.sender_end());
  // Slows the sender so that the transfer lasts over several intervals; otherwise there might be
  // too few records to judge the spacing.
  paced.pace = 3ms;
  test::ProgressLog sent_log;
  Progress progress;
  SendLimits limits;
  limits.progress_interval = 60ms;
  const auto started = std::chrono::steady_clock::now();
  rt.block_on(send_and_report(paced, prepared, progress, sent_log.sink(), limits));
  const auto took = std::chrono::steady_clock::now() - started;
  // Waits for the receiver and rethrows its error, and has to come before the logs are read, since
  // the closing record may be written after the sender is done.
  receiving.get();

  for (const auto& records : {log.records(), sent_log.records()}) {
    ASSERT_GE(records.size(), 3u);
    // Tells the two logs apart: the sender's last record still says Sending, as the check on
    // `progress` at the end confirms.
    const bool receiving_side = records.back().progress.state == ProgressState::Complete;
    // Leaves out the opening record on both sides and the closing one on the receiver's.
    const std::size_t progress_records = records.size() - (receiving_side ? 2 : 1);
    EXPECT_GE(progress_records, 2u);
    // Dividing the durations gives whole intervals, so a run of 400 ms allows 6 + 1 records.
    EXPECT_LE(progress_records, static_cast<std::size_t>(took / 60ms) + 1);
    for (std::size_t i = 1; i < records.size(); ++i) {
      const bool closing = receiving_side && i + 1 == records.size();
      if (!closing) {
        // 45 ms instead of the full 60 leaves room for delays between the reporter's clock and the
        // log's. The closing record is exempt because it ignores the interval.
        EXPECT_GE(records[i].at - records[i - 1].at, 45ms) << i;
      }
      EXPECT_GE(records[i].progress.done, records[i - 1].progress.done);
    }
  }
  EXPECT_EQ(log.records().back().progress, (Progress{ProgressState::Complete, prepared.total, prepared.total}));
  EXPECT_EQ(progress, (Progress{ProgressState::Sending, prepared.total, prepared.total}));
}

TEST_F(ReceiverTest, ASinkThatThrowsNeverFailsTheTransfer) {
  MemoryPair pair(rt.executor(), 16384);
  int calls = 0;
  auto sink = [&](const Progress&) {
    ++calls;
    throw Error("Brisvan is offline");
  };
  Frame reply;
  auto script = [&]() -> asio::awaitable<void> {
    const Frame note{Frame::Text{"hello"}};
    co_await write_control_frame(pair.sender_end(), note);
    reply = co_await read_control_frame(pair.sender_end());
  };
  // Does not use the fixture's `run`, which would pass the log's sink instead of the throwing one.
  auto receiving = [&]() -> asio::awaitable<void> {
    co_await receive_and_report(root, from, pair.receiver_end(), sink, options);
  };
  auto [sent, received] = rt.block_on(test::run_both(script(), receiving()));
  EXPECT_EQ(test::message_of(received), "");
  EXPECT_EQ(reply, Frame{Frame::Complete{}});
  // One call for the opening record and one for the closing one; both threw, and the note still
  // arrived.
  EXPECT_EQ(calls, 2);
}

TEST_F(ReceiverTest, TextNoteNames) {
  const Uuid id = parse_uuid("0123abcd-ef01-4234-8567-89abcdef0123");
  // The id appears without its hyphens, as 32 hex digits.
  EXPECT_EQ(text_note_name(id), "Brisvan note 0123abcdef014234856789abcdef0123.txt");
}

// Needs no fixture state beyond a runtime: the scenarios get their links from `memory_links` and
// do their own checks.
struct ProtocolOverMemory : ::testing::Test {
  runtime::Runtime rt{2};
};

TEST_F(ProtocolOverMemory, FolderArrivesUnderFreeNames) {
  // Runs the same scenario with small and large packets, so the result cannot hang on one packet
  // size.
  for (std::size_t max : {std::size_t{16384}, std::size_t{262144}}) {
    SCOPED_TRACE(max);
    test::check_folder_arrives_under_free_names(rt, test_memory::memory_links(rt, max));
  }
}

TEST_F(ProtocolOverMemory, ResumeMovesOnlyWhatWasMissing) {
  test::check_resume_moves_only_what_was_missing(rt, test_memory::memory_links(rt, 262144));
}

TEST_F(ProtocolOverMemory, NoteLands) { test::check_note_lands(rt, test_memory::memory_links(rt, 16384)); }

TEST_F(ProtocolOverMemory, RefusalsReachTheSender) {
  test::check_refusals_reach_the_sender(rt, test_memory::memory_links(rt, 16384));
}

// The same scenario as above with 0ms in place of the default: the reason has to reach the sender
// even then.
TEST_F(ProtocolOverMemory, RefusalsReachTheSenderWhenTheReceiverLeavesAtOnce) {
  test::check_refusals_reach_the_sender(rt, test_memory::memory_links(rt, 16384), 0ms);
}

}  // namespace
}  // namespace brisvan::transfer
