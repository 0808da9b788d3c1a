/*
 * Runs the sending half of a transfer against receiver coroutines over an in-memory link and
 * checks what goes out, what is reported and which error comes back. Tests write their sources
 * with prepared_of; most then use run() to pair the sender, behind a TapLink that counts packets
 * and can cut the link, with a receiver on the other end. The exchange is an offer, a plan with
 * one offset per file, data with an ack at each checkpoint, and a final complete. honest_receiver
 * keeps that order and fills a Seen, while scripted_receiver can answer out of turn.
 */
#include "transfer/sender.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "memory_pair.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_run.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/codec.hpp"
#include "transfer/frame_json.hpp"
#include "transfer/refused.hpp"
#include "transfer/source_errors.hpp"

namespace brisvan::transfer {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Offsets = std::vector<std::optional<std::uint64_t>>;
using test_memory::MemoryPair;

constexpr std::uint64_t MiB = 1048576;

std::string hash_of(std::string_view content) {
  ChunkedHasher h;
  h.update(as_bytes(content));
  return h.finish();
}

// Suspends the coroutine on a timer and leaves the thread free, so the sender can go on meanwhile
// and a packet sent too early shows up during the wait.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// What a scripted receiver saw.
struct Seen {
  std::optional<Frame> offer;
  std::vector<std::size_t> packet_sizes;
  std::string data;
  std::vector<std::uint64_t> ack_points;  // data bytes received when each ack went out
  bool sent_past_checkpoint = false;
};

// The callback holds a pointer to this object, so a Reports has to outlive the transfer it is
// passed to.
struct Reports {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  ReportProgress callback() {
    return [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
  }
};

// A receiver that plans `offsets`, takes `data` bytes, acknowledges every
// checkpoint and confirms.
asio::awaitable<void> honest_receiver(MemoryPair& pair, Offsets offsets, std::uint64_t data, Seen& seen) {
  auto& peer = pair.receiver_end();
  seen.offer = co_await read_control_frame(peer);
  // Taken before the plan goes out, while the sender can have sent nothing but its offer. Whatever
  // the count gains later is data.
  const std::size_t offer_packets = pair.sender_end().packets_sent();
  const Frame plan{Frame::Plan{std::move(offsets)}};
  co_await write_control_frame(peer, plan);
  std::uint64_t got = 0;
  // Ends on a byte count, as the data carries no end mark. If the sender stops short, the wait for
  // the next packet ends only when the link closes, which run() sees to.
  while (got < data) {
    Bytes packet = co_await peer.recv_packet();
    seen.packet_sizes.push_back(packet.size());
    seen.data.append(packet.begin(), packet.end());
    got += packet.size();
    // Counts data bytes over the whole run, not per file: two 5 MiB files reach 8 MiB inside the
    // second one. The remainder is zero only when a packet ends exactly on the checkpoint, so this
    // also relies on the sender not letting a packet straddle it.
    if (got % CHECKPOINT_BYTES == 0) {
      // Nothing past a checkpoint may come before its ack.
      co_await sleep_for(20ms);
      // The sender's count has to equal the offer's packets plus those received here. A larger
      // count means that data is already queued beyond the checkpoint.
      if (pair.sender_end().packets_sent() != offer_packets + seen.packet_sizes.size()) {
        seen.sent_past_checkpoint = true;
      }
      seen.ack_points.push_back(got);
      const Frame ack{Frame::Ack{}};
      co_await write_control_frame(peer, ack);
    }
  }
  const Frame complete{Frame::Complete{}};
  co_await write_control_frame(peer, complete);
}

struct SenderTest : ::testing::Test {
  runtime::Runtime rt{2};
  test::TempDir dir;

  // One file per content under dir/src, as entries of a prepared send.
  Prepared prepared_of(const std::vector<std::string>& contents) {
    // File names restart at f0 on each call and the folder is shared within a test, so a new call
    // overwrites the sources of the previous Prepared. Use one at a time.
    Prepared p;
    p.id = std::string(64, 'c');
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const auto path = dir / "src" / ("f" + std::to_string(i));
      test::write_file(path, contents[i]);
      p.entries.push_back(Entry{"f" + std::to_string(i), contents[i].size(), hash_of(contents[i]), std::nullopt});
      p.sources.push_back(path);
      p.total += contents[i].size();
    }
    return p;
  }

  // send_transfer on one end (through a tap), the script on the other; the
  // sender's end is closed once it returns, as its caller does.
  std::pair<std::exception_ptr, std::exception_ptr> run(
      MemoryPair& pair, test::TapLink& tap, const Prepared& prepared, asio::awaitable<void> script,
      Reports* reports = nullptr, SendLimits limits = {}) {
    // The coroutine reads its captures through this closure, so the closure has to stay a named
    // local that lives until block_on returns.
    auto sending = [&]() -> asio::awaitable<void> {
      std::exception_ptr error;
      try {
        ReportProgress report = reports ? reports->callback() : ReportProgress();
        co_await send_transfer(tap, prepared, std::move(report), limits);
      } catch (...) {
        // Kept and rethrown only after the close, so that the link is closed on success and
        // failure alike. A script still waiting for data then ends too, and run_both can return.
        error = std::current_exception();
      }
      pair.sender_end().close();
      if (error) std::rethrow_exception(error);
    };
    return rt.block_on(test::run_both(sending(), std::move(script)));
  }
};

// The rows can be traced through honest_receiver. Two 5 MiB files stream 10 MiB and cross 8 MiB
// once; exactly 8 MiB still gets its ack before the complete. A resume at 3 MiB sends 2 MiB, but
// the skipped part counts as done, so the reports say 4 and 5 MiB. In the last row nothing is
// sent: a null offset gives one report for the skipped file, while offset 1000 of a 1000-byte file
// gives none, and its bytes appear in the next report, 5 MiB + 1000 + 2000.
TEST_F(SenderTest, CheckpointsAndResumeOffsets) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sizes;
    Offsets offsets;
    std::vector<std::uint64_t> ack_points;
    std::vector<std::uint64_t> report_done;  // empty: one report per block, ending at total
  };
  const Case cases[] = {
      {"two 5 MiB files share one checkpoint", {5 * MiB, 5 * MiB}, {0, 0}, {8 * MiB}, {}},
      {"exactly 8 MiB", {8 * MiB}, {0}, {8 * MiB}, {}},
      {"20 MiB", {20 * MiB}, {0}, {8 * MiB, 16 * MiB}, {}},
      {"resume at 3 MiB", {5 * MiB}, {3 * MiB}, {}, {4 * MiB, 5 * MiB}},
      {"already there, or whole", {5 * MiB, 1000, 2000}, {std::nullopt, 1000, std::nullopt}, {},
       {5 * MiB, 5 * MiB + 3000}},
  };
  // Carries on across files and cases, so that no two files share a seed and data sent in the
  // wrong order fails the comparison.
  std::uint32_t seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> contents;
    for (auto size : c.sizes) contents.push_back(test::pattern_bytes(size, ++seed));
    const auto prepared = prepared_of(contents);
    std::string expected;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      // A null offset adds nothing. An offset equal to the size adds an empty string, which substr
      // allows; one beyond the size would throw.
      if (c.offsets[i]) expected += contents[i].substr(*c.offsets[i]);
    }
    MemoryPair pair(rt.executor(), 262144);
    test::TapLink tap(pair.sender_end());
    Seen seen;
    Reports reports;
    auto [sent, script] =
        run(pair, tap, prepared, honest_receiver(pair, c.offsets, expected.size(), seen), &reports);
    ASSERT_EQ(test::message_of(sent), "");
    ASSERT_EQ(test::message_of(script), "");
    EXPECT_EQ(seen.offer, (Frame{Frame::Files{prepared.id, prepared.entries}}));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(seen.data == expected);
    EXPECT_EQ(seen.ack_points, c.ack_points);
    EXPECT_FALSE(seen.sent_past_checkpoint);
    std::vector<std::uint64_t> done;
    for (auto [d, total] : reports.calls) {
      EXPECT_EQ(total, prepared.total);
      done.push_back(d);
    }
    if (c.report_done.empty()) {
      // Rounds up over the sum of all files, which matches the number of blocks only because these
      // rows use files of whole MiB sent from offset 0. Files with a partial last block would each
      // need their own rounding.
      ASSERT_EQ(done.size(), (expected.size() + TRANSFER_BLOCK_SIZE - 1) / TRANSFER_BLOCK_SIZE);
      for (std::size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], std::min((i + 1) * MiB, prepared.total));
    } else {
      EXPECT_EQ(done, c.report_done);
    }
  }
}

TEST_F(SenderTest, BlocksAreCutIntoTheLinksLargestPackets) {
  struct Case {
    std::uint64_t size;
    std::size_t max;
    std::vector<std::size_t> packets;
  };
  // 61 packets of 16384 bytes carry 999424 bytes, which leaves 576 of the 1000000.
  std::vector<std::size_t> rtc_million(61, 16384);
  rtc_million.push_back(576);
  const Case cases[] = {
      {16385, 16384, {16384, 1}},
      {16385, 262144, {16385}},
      {1000000, 262144, {262144, 262144, 262144, 213568}},
      {1000000, 16384, rtc_million},
      {MiB + 1, 262144, {262144, 262144, 262144, 262144, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " over " + std::to_string(c.max));
    const auto prepared = prepared_of({test::pattern_bytes(c.size, 7)});
    MemoryPair pair(rt.executor(), c.max);
    test::TapLink tap(pair.sender_end());
    Seen seen;
    auto [sent, script] = run(pair, tap, prepared, honest_receiver(pair, {0}, c.size, seen));
    ASSERT_EQ(test::message_of(sent), "");
    EXPECT_EQ(seen.packet_sizes, c.packets);
  }
}

// Reads the offer, answers with `plan`, takes `data` bytes, then answers with `reply`.
asio::awaitable<void> scripted_receiver(MemoryPair& pair, Frame plan, std::uint64_t data, std::optional<Frame> reply) {
  auto& peer = pair.receiver_end();
  co_await read_control_frame(peer);
  co_await write_control_frame(peer, plan);
  // Skipped when data is 0, so the plan is then the last frame the sender gets unless a reply is
  // set. No checkpoint is acknowledged here by itself; the reply takes the place of the ack or the
  // complete.
  for (std::uint64_t got = 0; got < data;) got += (co_await peer.recv_packet()).size();
  if (reply) co_await write_control_frame(peer, *reply);
}

// The rows with data 0 fail on the answer to the offer. The other two get a valid plan and fail
// later: 8 MiB + 1 leaves one byte to send, so the checkpoint is not also the end of the data, and
// the 10-byte file ends with an ack where a complete is due.
TEST_F(SenderTest, ReceiverAnswersOutOfTurn) {
  const Frame ack{Frame::Ack{}};
  const Frame complete{Frame::Complete{}};
  struct Case {
    const char* name;
    std::uint64_t size;
    Frame plan;
    std::uint64_t data;
    std::optional<Frame> reply;
    std::string error;
  };
  const Case cases[] = {
      {"ack for a plan", 10, ack, 0, {}, "Peer did not send a transfer plan"},
      {"complete for a plan", 10, complete, 0, {}, "Peer did not send a transfer plan"},
      {"files for a plan", 10, Frame{Frame::Files{std::string(64, 'a'), {}}}, 0, {},
       "Peer did not send a transfer plan"},
      {"text for a plan", 10, Frame{Frame::Text{"hi"}}, 0, {}, "Peer did not send a transfer plan"},
      {"plan one short", 10, Frame{Frame::Plan{{}}}, 0, {}, "Invalid resume plan"},
      {"plan one long", 10, Frame{Frame::Plan{{0, 0}}}, 0, {}, "Invalid resume plan"},
      {"offset past the end", 10, Frame{Frame::Plan{{11}}}, 0, {}, "Invalid resume offset"},
      {"refused for a plan", 10, Frame{Frame::Refused{"full"}}, 0, {}, "Peer refused the transfer: full"},
      {"complete at a checkpoint", 8 * MiB + 1, Frame{Frame::Plan{{0}}}, 8 * MiB, complete,
       "Peer did not acknowledge the checkpoint"},
      {"ack at the end", 10, Frame{Frame::Plan{{0}}}, 10, ack, "Peer did not confirm the transfer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepared_of({test::pattern_bytes(c.size, 9)});
    // The offset check comes before the source is opened.
    if (std::string(c.name) == "offset past the end") fs::remove(prepared.sources[0]);
    MemoryPair pair(rt.executor(), 16384);
    test::TapLink tap(pair.sender_end());
    auto [sent, script] = run(pair, tap, prepared, scripted_receiver(pair, c.plan, c.data, c.reply));
    EXPECT_EQ(test::message_of(sent), c.error);
    if (c.data == 0) {
      // Only the offer went out.
      EXPECT_EQ(tap.packets_sent(), 2u);
    }
  }
  // The table compares messages only. This run checks that the Refused itself can be found in the
  // chain, with the bare reason and without the prefix of the message.
  MemoryPair pair(rt.executor(), 16384);
  test::TapLink tap(pair.sender_end());
  auto prepared = prepared_of({"x"});
  auto [sent, script] = run(pair, tap, prepared, scripted_receiver(pair, Frame{Frame::Refused{"full"}}, 0, {}));
  const auto* refused = find_cause<Refused>(sent);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->reason(), "full");
}

// The second source is altered after its size and hash went into the entry. Sizes of 3001 and 2999
// against the offered 3000 miss by one byte either way and count as changed, while a missing file
// counts as unreadable. The two kinds must not both appear in one chain.
TEST_F(SenderTest, ChangedAndUnreadableSourcesAreToldApart) {
  const std::string first = test::pattern_bytes(1000, 1);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string error;
    bool changed;
  };
  const Case cases[] = {
      {"gone", [](const fs::path& p) { fs::remove(p); }, "Could not read the source file", false},
      {"grew", [](const fs::path& p) { test::write_file(p, std::string(3001, 'g')); }, "The source file changed",
       true},
      {"shrank", [](const fs::path& p) { test::write_file(p, std::string(2999, 's')); }, "The source file changed",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepared_of({first, test::pattern_bytes(3000, 2)});
    c.change(prepared.sources[1]);
    MemoryPair pair(rt.executor(), 16384);
    test::TapLink tap(pair.sender_end());
    Seen seen;
    // The script waits for 4000 bytes but gets 1000, so it ends with the link and its own outcome
    // is not checked.
    auto [sent, script] = run(pair, tap, prepared, honest_receiver(pair, {0, 0}, 4000, seen));
    EXPECT_EQ(test::message_of(sent), c.error);
    EXPECT_EQ(find_cause<SourceChanged>(sent) != nullptr, c.changed);
    EXPECT_EQ(find_cause<SourceUnreadable>(sent) != nullptr, !c.changed);
    EXPECT_EQ(find_cause<Refused>(sent), nullptr);
    if (!c.changed) {
      try {
        std::rethrow_exception(sent);
      } catch (const Error& e) {
        // The readable message wraps the system error, which has to stay in the chain for its kind
        // to be recognised.
        ASSERT_TRUE(e.cause());
        EXPECT_TRUE(has_os_error_kind(e, OsErrorKind::NotFound));
      }
    }
    // The file before it went in full.
    EXPECT_TRUE(seen.data == first);
  }
}

TEST_F(SenderTest, SourceCutShortAfterItsSizeCheckIsEarlyEof) {
  auto prepared = prepared_of({test::pattern_bytes(3 * MiB, 3)});
  MemoryPair pair(rt.executor(), 262144);
  test::TapLink tap(pair.sender_end());
  // The first block is read before its first packet goes; the next read finds the end.
  tap.before_send = [&](std::uint64_t packets) {
    // The hook gets the number of packets already sent. Two are the offer's, so this runs just
    // before the first data packet, after the size check has passed.
    if (packets == 2) fs::resize_file(prepared.sources[0], MiB);
  };
  Seen seen;
  auto [sent, script] = run(pair, tap, prepared, honest_receiver(pair, {0}, 3 * MiB, seen));
  EXPECT_EQ(test::message_of(sent), "early eof");
  EXPECT_EQ(find_cause<SourceChanged>(sent), nullptr);
  // One block, four packets of 262144 bytes, was in memory before the cut. The read at 1 MiB then
  // meets the new end of the file.
  EXPECT_EQ(seen.data.size(), MiB);
}

// The receiver refuses while data streams and its end goes before the sender
// reaches a reading point: the frame waits behind the failed send. A link whose
// peer stalled for the link's whole limit is not looked at any longer.
TEST_F(SenderTest, RefusalWaitingBehindAFailedSendIsFound) {
  struct Case {
    const char* name;
    bool refuse;
    bool close;
    std::string error;
    bool stall = false;
  };
  const Case cases[] = {
      {"refused, then closed", true, true, "Peer refused the transfer: Integrity check failed: f0"},
      {"closed without a word", false, true, "Link closed"},
      {"send fails on an open link", false, false, "Link cut by the test"},
      {"peer stalled", false, false, "Peer stopped receiving", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepared_of({test::pattern_bytes(3 * MiB, 4)});
    MemoryPair pair(rt.executor(), 16384);
    test::TapLink tap(pair.sender_end());
    tap.before_send = [&](std::uint64_t packets) {
      // Two offer packets and four data packets have gone, so the failure falls inside the first
      // block. A 3 MiB transfer has no checkpoint, so the sender would not otherwise read from the
      // link until its data is out.
      if (packets != 6) return;
      if (c.refuse) {
        const std::string json = frame_to_json(Frame{Frame::Refused{"Integrity check failed: f0"}});
        const auto n = static_cast<std::uint32_t>(json.size());
        // Puts the frame on the sender's incoming side as if the receiver had written it: a
        // four-byte length, high byte first, then the JSON. The two leading zeros hold for bodies
        // under 65536 bytes. This has to come before the link is closed or cut below.
        pair.sender_end().inject({0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        pair.sender_end().inject(Bytes(json.begin(), json.end()));
      }
      if (c.stall) throw PeerStalled("Peer stopped receiving");
      if (c.close) {
        pair.sender_end().close();
      } else {
        // Makes sending fail while the link stays open, so the sender cannot tell at once that no
        // refusal will come and has to wait out its limit.
        tap.cut_after(0);
      }
    };
    Seen seen;
    const auto started = std::chrono::steady_clock::now();
    // A look at the stalled link would outlast the check below.
    const SendLimits limits{c.stall ? std::chrono::milliseconds(10s) : 200ms};
    auto [sent, script] = run(pair, tap, prepared, honest_receiver(pair, {0}, 3 * MiB, seen), nullptr, limits);
    EXPECT_EQ(test::message_of(sent), c.error);
    EXPECT_EQ(find_cause<Refused>(sent) != nullptr, c.refuse);
    // Only an open link is looked at for the whole limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

// The starting state and the counts 7 and 9 are unlike anything this transfer produces. The
// opening record therefore shows that the state is replaced while the counts are kept, and the
// final check that progress still reaches the total when no further record is sent.
TEST_F(SenderTest, SendAndReportOpensWithTheCallersCountsAndNeverFailsOnTheSink) {
  auto prepared = prepared_of({test::pattern_bytes(3 * MiB, 5), "tail"});
  MemoryPair pair(rt.executor(), 262144);
  test::TapLink tap(pair.sender_end());
  Seen seen;
  Progress progress{ProgressState::Failed, 7, 9};
  std::vector<Progress> records;
  auto sink = [&](const Progress& p) {
    records.push_back(p);
    // Thrown after the record is stored, so the call is still counted. The transfer has to
    // complete in spite of it.
    throw Error("Brisvan is offline");
  };
  auto sending = [&]() -> asio::awaitable<void> {
    // An interval no transfer here outlasts, however slow the machine.
    co_await send_and_report(tap, prepared, progress, sink, SendLimits{.progress_interval = std::chrono::hours(1)});
  };
  auto [sent, script] =
      rt.block_on(test::run_both(sending(), honest_receiver(pair, {0, 0}, prepared.total, seen)));
  ASSERT_EQ(test::message_of(sent), "");
  // A transfer shorter than the interval sends its opening record only.
  EXPECT_EQ(records, (std::vector<Progress>{{ProgressState::Sending, 7, 9}}));
  EXPECT_EQ(progress, (Progress{ProgressState::Sending, prepared.total, prepared.total}));
}

}  // namespace
}  // namespace brisvan::transfer
