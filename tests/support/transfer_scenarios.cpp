/*
 * Scenarios that any kind of link has to pass, given as a MakeLink: a folder landing beside an
 * existing file, a resume after a cut, a text note, and refusals that must reach the sender. They
 * build real files in a temporary folder, run both sides on the runtime, then compare errors,
 * files on disk, progress records and byte counts. Most go through transfer_once, which uses a new
 * link per run, so whatever carries over between runs comes from the receiving folder.
 */
#include "support/transfer_scenarios.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/error.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "transfer/codec.hpp"
#include "transfer/frame_json.hpp"
#include "transfer/prepare.hpp"
#include "transfer/refused.hpp"

namespace brisvan::test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using transfer::Progress;
using transfer::ProgressState;

namespace {

constexpr std::uint64_t MiB = 1048576;

// Receiving 0/0 first, then Receiving records at least `interval` apart with a
// growing `done`, then exactly one closing record.
void expect_receiver_records(const std::vector<TimedProgress>& records, ProgressState closing,
                             std::uint64_t done, std::uint64_t total, std::chrono::steady_clock::duration interval) {
  // The opening and closing records must be two different ones. A failed ASSERT leaves this
  // helper, not the scenario that called it.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front().progress, (Progress{ProgressState::Receiving, 0, 0}));
  EXPECT_EQ(records.back().progress, (Progress{closing, done, total}));
  // Skips the first record and the last: the closing one may follow at once, whatever the
  // interval. With two records the loop does nothing.
  for (std::size_t i = 1; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i].progress.state, ProgressState::Receiving) << i;
    EXPECT_GE(records[i].progress.done, records[i - 1].progress.done) << i;
    // The times are taken in the sink, so 15 ms of jitter is allowed: at an interval of 50 ms, a
    // gap of 35 ms still passes.
    EXPECT_GE(records[i].at - records[i - 1].at, interval - std::chrono::milliseconds(15)) << i;
  }
}

// Throws because gtest's ASSERT macros need a function returning void; the exception fails the
// test before a null link is used.
std::unique_ptr<LinkUnderTest> fresh(const MakeLink& make) {
  auto link = make();
  if (!link) throw Error("no link");
  return link;
}

// The link is made on the calling thread but destroyed on the runtime, as its stack expects.
TransferRun transfer_once(runtime::Runtime& rt, const MakeLink& make, const transfer::Prepared& prepared,
                          const fs::path& root, const Uuid& from, RunOptions options = {}) {
  auto link = fresh(make);
  auto run = rt.block_on(run_transfer(*link, prepared, root, from, options));
  rt.block_on(drop_link(std::move(link)));
  return run;
}

// Takes the `files` frame, 4 bytes plus its JSON, off the count and leaves the file data. The run
// must have sent that whole frame, or the unsigned subtraction would wrap.
std::uint64_t data_bytes(const TransferRun& run, const transfer::Prepared& prepared) {
  const std::uint64_t offer =
      4 + transfer::frame_to_json(transfer::Frame{transfer::Frame::Files{prepared.id, prepared.entries}}).size();
  return run.bytes_sent - offer;
}

}  // namespace

void check_folder_arrives_under_free_names(runtime::Runtime& rt, const MakeLink& make) {
  TempDir dir;
  const auto src = dir / "src";
  const auto root = dir / "root";
  const std::string big = pattern_bytes(20 * MiB, 1);
  const std::string middle = pattern_bytes(300000, 2);
  write_file(src / "album" / "a.txt", "alpha");
  write_file(src / "album" / "big.bin", big);
  write_file(src / "album" / "sub" / "c.dat", middle);
  write_file(src / "album" / "zero", "");
  // The one name that is already taken, so exactly one file has to be renamed on arrival.
  write_file(root / "album" / "a.txt", "older");
  const auto prepared = transfer::prepare_transfer({src / "album"});
  // Folders are not entries of their own: a.txt, big.bin, sub/c.dat and zero make four.
  ASSERT_EQ(prepared.entries.size(), 4u);

  RunOptions options;
  options.receive.progress_interval = std::chrono::milliseconds(50);
  options.send.progress_interval = std::chrono::milliseconds(50);
  const auto run = transfer_once(rt, make, prepared, root, Uuid::generate_v4(), options);
  // Comparing messages instead of pointers makes a failure print its reason.
  ASSERT_EQ(message_of(run.send_error), "");
  ASSERT_EQ(message_of(run.receive_error), "");

  EXPECT_EQ(read_file(root / "album" / "a.txt"), "older");
  EXPECT_EQ(read_file(root / "album" / "a (1).txt"), "alpha");
  // EXPECT_TRUE on the comparison keeps gtest from printing 20 MiB of binary when it fails.
  EXPECT_TRUE(read_file(root / "album" / "big.bin") == big);
  EXPECT_TRUE(read_file(root / "album" / "sub" / "c.dat") == middle);
  EXPECT_TRUE(fs::is_regular_file(root / "album" / "zero"));
  EXPECT_EQ(fs::file_size(root / "album" / "zero"), 0u);
  EXPECT_FALSE(fs::exists(root / "album" / "big (1).bin"));

  expect_receiver_records(run.received, ProgressState::Complete, prepared.total, prepared.total,
                          options.receive.progress_interval);
  // The sender's records stay at Sending even with all bytes sent; the Complete record checked
  // above is the receiver's.
  EXPECT_EQ(run.send_progress, (Progress{ProgressState::Sending, prepared.total, prepared.total}));
  ASSERT_FALSE(run.sent.empty());
  EXPECT_EQ(run.sent.front().progress, (Progress{ProgressState::Sending, 0, 0}));
  for (const auto& r : run.sent) EXPECT_EQ(r.progress.state, ProgressState::Sending);
}

void check_resume_moves_only_what_was_missing(runtime::Runtime& rt, const MakeLink& make) {
  TempDir dir;
  const auto src = dir / "src";
  const auto root = dir / "root";
  fs::create_directories(root);
  const std::string one = pattern_bytes(3 * MiB, 3);
  const std::string two = pattern_bytes(21 * MiB + 12345, 4);
  write_file(src / "r" / "one.bin", one);
  write_file(src / "r" / "two.bin", two);
  const auto prepared = transfer::prepare_transfer({src / "r"});
  // Partial files are kept under the sender's id and the transfer's id, so all three runs must
  // share `from` and `prepared` to find them.
  const Uuid from = Uuid::generate_v4();

  RunOptions cut;
  // The limit counts the `files` frame too. It falls after the 3 MiB of one.bin and well inside
  // two.bin, so the cut leaves one file finished and one partial.
  cut.cut_sender_after = 13 * MiB + 5;
  cut.send.refusal_look = std::chrono::milliseconds(100);
  const auto first = transfer_once(rt, make, prepared, root, from, cut);
  EXPECT_EQ(message_of(first.send_error), "Link cut by the test");
  // Any message will do here: what the receiver sees of a cut is left to the link.
  EXPECT_NE(message_of(first.receive_error), "");
  ASSERT_FALSE(first.received.empty());
  EXPECT_EQ(first.received.back().progress.state, ProgressState::Failed);
  // A finished file already has its final name, while an unfinished one exists as a partial alone.
  EXPECT_TRUE(read_file(root / "r" / "one.bin") == one);
  EXPECT_FALSE(fs::exists(root / "r" / "two.bin"));

  // Partials are numbered by entry from 0, so 1.part belongs to two.bin.
  const auto part = root / ".brisvan-partials" / (from.to_string() + "-" + prepared.id) / "1.part";
  ASSERT_TRUE(fs::exists(part));
  const std::uint64_t kept = fs::file_size(part);
  // The first checkpoint (8 MiB of data, 5 MiB into two.bin) was acknowledged, so it is on disk.
  EXPECT_GE(kept, 5 * MiB);
  // 13 MiB + 5 bytes, less 3 MiB for one.bin and less the `files` frame, which is longer than 5
  // bytes, leaves under 10 MiB for two.bin.
  EXPECT_LE(kept, 10 * MiB);

  const auto second = transfer_once(rt, make, prepared, root, from);
  ASSERT_EQ(message_of(second.send_error), "");
  ASSERT_EQ(message_of(second.receive_error), "");
  // An exact count: one.bin costs nothing and two.bin continues at the byte where its partial
  // ended. If 8 MiB were kept, 13 MiB + 12345 bytes would be sent.
  EXPECT_EQ(data_bytes(second, prepared), two.size() - kept);
  EXPECT_TRUE(read_file(root / "r" / "two.bin") == two);
  EXPECT_TRUE(read_file(root / "r" / "one.bin") == one);
  // What the first run left must be recognised as the same files, not treated as taken names.
  EXPECT_FALSE(fs::exists(root / "r" / "two (1).bin"));
  EXPECT_FALSE(fs::exists(root / "r" / "one (1).bin"));
  EXPECT_EQ(second.received.back().progress, (Progress{ProgressState::Complete, prepared.total, prepared.total}));

  // With everything in place, the transfer still completes without moving data, and the sender's
  // progress counts the skipped bytes as done.
  const auto third = transfer_once(rt, make, prepared, root, from);
  ASSERT_EQ(message_of(third.send_error), "");
  EXPECT_EQ(data_bytes(third, prepared), 0u);
  EXPECT_EQ(third.received.back().progress, (Progress{ProgressState::Complete, prepared.total, prepared.total}));
  EXPECT_EQ(third.send_progress.done, prepared.total);
}

namespace {

// Speaks the protocol frame by frame instead of using send_and_report, so that the test gets the
// receiver's reply itself. `reply` belongs to the caller and must outlive the coroutine.
asio::awaitable<void> send_note(LinkUnderTest& link, std::string body, transfer::Frame& reply) {
  const transfer::Frame note{transfer::Frame::Text{std::move(body)}};
  co_await transfer::write_control_frame(link.sender(), note);
  reply = co_await transfer::read_control_frame(link.sender());
  co_await link.end_sender();
}

asio::awaitable<void> receive_note(LinkUnderTest& link, fs::path root, transfer::ProgressSink sink) {
  co_await transfer::receive_and_report(std::move(root), Uuid::generate_v4(), link.receiver(), std::move(sink));
  co_await link.end_receiver();
}

}  // namespace

void check_note_lands(runtime::Runtime& rt, const MakeLink& make) {
  TempDir dir;
  const auto root = dir / "root";
  fs::create_directories(root);
  // A two-byte UTF-8 character and line breaks show whether the text is stored byte for byte.
  const std::string body = "Milk, eggs \xC3\xA9\npage two\n" + std::string(1000, 'x');
  auto link = fresh(make);
  ProgressLog log;
  transfer::Frame reply;
  auto [sent, received] = rt.block_on(run_both(send_note(*link, body, reply), receive_note(*link, root, log.sink())));
  rt.block_on(drop_link(std::move(link)));
  ASSERT_EQ(message_of(sent), "");
  ASSERT_EQ(message_of(received), "");
  EXPECT_EQ(reply, transfer::Frame{transfer::Frame::Complete{}});

  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename());
  // The listing includes hidden entries, so this also proves that no partials folder is left
  // behind.
  ASSERT_EQ(names.size(), 1u);
  // The pattern's parts, 12 + 1 + 3 + 1 + 15, add up to the 32 digits of a UUID written without
  // dashes.
  const std::string name = names[0].string();
  // The UUID is a fresh version 4 one: its 13th digit is 4 and its 17th one of 8, 9, a, b.
  EXPECT_TRUE(std::regex_match(name, std::regex("Brisvan note [0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}\\.txt")))
      << name;
  EXPECT_EQ(read_file(root / names[0]), body);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].progress, (Progress{ProgressState::Receiving, 0, 0}));
  // A note adds nothing to the byte counts, so even its closing record says 0 of 0.
  EXPECT_EQ(records[1].progress, (Progress{ProgressState::Complete, 0, 0}));
}

void check_refusals_reach_the_sender(runtime::Runtime& rt, const MakeLink& make,
                                     std::chrono::steady_clock::duration linger,
                                     std::chrono::steady_clock::duration pace) {
  TempDir dir;
  const auto src = dir / "src";
  write_file(src / "w" / "a.bin", pattern_bytes(MiB, 5));
  write_file(src / "w" / "b.bin", pattern_bytes(20 * MiB, 6));
  const auto good = transfer::prepare_transfer({src / "w"});
  auto wrong_hash = good;
  // The file itself is unchanged; just the announced hash is wrong, so the mismatch shows once the
  // receiver has all of a.bin. The 20 MiB of b.bin behind it keep the sender busy when the refusal
  // comes.
  wrong_hash.entries[0].hash = std::string(64, 'a');

  struct Case {
    const char* name;
    const transfer::Prepared& prepared;
    bool no_space;
    std::string reason;
  };
  const Case cases[] = {
      {"no space", good, true, "Not enough free space on the receiving device"},
      {"wrong hash while streaming", wrong_hash, false, "Integrity check failed: w/a.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case, so that nothing from one case can affect the next.
    const auto root = dir / (std::string("root ") + c.name);
    fs::create_directories(root);
    RunOptions options;
    options.receive.refusal_linger = linger;
    options.pace = pace;
    // Reports a single free byte, far below the 21 MiB offered, without needing a full disk.
    if (c.no_space) options.receive.free_space = [](const fs::path&) -> std::uint64_t { return 1; };
    const auto started = std::chrono::steady_clock::now();
    const auto run = transfer_once(rt, make, c.prepared, root, Uuid::generate_v4(), options);
    // The sender learnt of the refusal, rather than waiting out a link limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    EXPECT_EQ(message_of(run.receive_error), c.reason);
    // Looks through the error's causes, so the refusal is found even when other errors wrap it.
    const auto* refused = find_cause<transfer::Refused>(run.send_error);
    ASSERT_NE(refused, nullptr) << message_of(run.send_error);
    EXPECT_EQ(refused->reason(), c.reason);
    EXPECT_EQ(message_of(run.send_error), "Peer refused the transfer: " + c.reason);
    ASSERT_FALSE(run.received.empty());
    EXPECT_EQ(run.received.back().progress.state, ProgressState::Failed);
    // The refusal has to stop the sender before it has sent everything, not be noticed at the end.
    EXPECT_LT(run.send_progress.done, c.prepared.total);
    // A file that fails its check must not appear under its final name, nor may the one after it.
    EXPECT_FALSE(fs::exists(root / "w" / "a.bin"));
    EXPECT_FALSE(fs::exists(root / "w" / "b.bin"));
  }
}

}  // namespace brisvan::test
