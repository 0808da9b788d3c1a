// Faults in the middle of a transfer between two whole agents (the program's
// `run`, paired with the test service) over the LAN: either side killed and
// restarted again and again, the service killed and restarted, the link cut or
// gone, and a receiver whose disk is full. Loopback, which carries the LAN link
// between two agents on one machine, is slowed so that each fault lands while
// data is moving.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/lan/private_net.hpp"
#include "support/agent_process.hpp"
#include "support/files.hpp"
#include "support/netns.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

namespace brisvan::agent {
namespace {

using test::loopback_bytes;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::random_bytes;
using test::read_file;
using test::write_file;

constexpr std::uint64_t MiB = 1u << 20;
constexpr const char* LAN_ADDRESS = "10.65.0.1/24";
constexpr const char* PARTIALS = ".brisvan-partials";

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The largest part file in root's partials folder: how far the big file has come.
std::uint64_t largest_part(const fs::path& root) {
  std::uint64_t largest = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root / PARTIALS, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".part") continue;
    std::error_code size_ec;
    auto size = fs::file_size(it->path(), size_ec);
    if (!size_ec) largest = std::max<std::uint64_t>(largest, size);
  }
  return largest;
}

// Every file under root but the partials folder, by relative path, with its content.
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == PARTIALS) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory()) files[fs::relative(it->path(), root).generic_string()] = read_file(it->path());
  }
  return files;
}

// What the partials folder holds besides each transfer's lock, manifest and
// markers of saved files: part files and temporaries.
std::vector<std::string> strays(const fs::path& root) {
  static const std::regex bookkeeping(R"(transfer\.lock|manifest\.json|[0-9]+\.saved)");
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root / PARTIALS, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory()) continue;
    if (!std::regex_match(it->path().filename().string(), bookkeeping)) {
      found.push_back(fs::relative(it->path(), root).generic_string());
    }
  }
  return found;
}

// The calling thread in a mount namespace of its own, so that what it mounts is
// seen only by it and the programs it starts, and gone with them.
class ThreadMountNamespace {
 public:
  ThreadMountNamespace() {
    previous_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous_ < 0 || cwd_ < 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      throw std::runtime_error("cannot make a mount namespace");
    }
  }
  ~ThreadMountNamespace() {
    if (::setns(previous_, CLONE_NEWNS) != 0) std::abort();
    // Entering a mount namespace moves to its root folder.
    if (::fchdir(cwd_) != 0) std::abort();
    ::close(previous_);
    ::close(cwd_);
  }
  ThreadMountNamespace(const ThreadMountNamespace&) = delete;
  ThreadMountNamespace& operator=(const ThreadMountNamespace&) = delete;

 private:
  int previous_ = -1;
  int cwd_ = -1;
};

struct FaultsTest : ::testing::Test {
  test::ThreadNetworkNamespace network;
  std::unique_ptr<lan::test::TestInterface> lan =
      std::make_unique<lan::test::TestInterface>("brvflt0", std::vector<std::string>{LAN_ADDRESS});
  test::TestService service{test::TestService::Options{.tls = std::nullopt, .ice_json = "", .restartable = true}};
  test::AgentProcess sender{BRISVAN_PROGRAM_PATH};
  test::AgentProcess receiver{BRISVAN_PROGRAM_PATH};
  test::TempDir source;
  std::map<std::string, std::string> sent;  // the album's files, by path under the receiving root

  void start_agents() {
    sender.enroll(service, "Sender");
    receiver.enroll(service, "Receiver");
    sender.start();
    receiver.start();
    ASSERT_TRUE(test::devices_online(service, 2)) << logs();
  }
  // Loopback, and with it the LAN link (the address is this machine's own), at `rate`.
  void slow_link(const std::string& rate) {
    shell("tc qdisc add dev lo root tbf rate " + rate + " burst 256kb latency 50ms");
  }
  // A folder with a 64 MiB file and a few small ones, queued to the receiver.
  std::string queue_album() {
    sent = {{"album/big.bin", random_bytes(64 * MiB, 5)},
            {"album/a.txt", "first\n"},
            {"album/sub/b.txt", "second\n"},
            {"album/sub/empty", ""}};
    for (auto& [path, content] : sent) write_file(source / path, content);
    return sender.queue(receiver.id(), {source / "album"});
  }
  // Waits until the big file's partial holds `bytes`; false when it never does.
  bool reaches(std::uint64_t bytes) {
    return test::eventually([&] { return largest_part(receiver.receive()) >= bytes; }, 30s);
  }
  bool alive(const test::AgentProcess& agent) { return test::lock_holder(agent.state() / "agent.lock").has_value(); }
  std::string logs() {
    return "sender log:\n" + sender.log() + sender.output() + "receiver log:\n" + receiver.log() + receiver.output();
  }

  // The end every fault must come to: the sender reported the job complete and
  // dropped it, every file arrived whole and once, and no partial is left.
  void expect_album_arrived(const std::string& job) {
    auto records = test::job_records(service, sender.id(), job, 60s);
    ASSERT_FALSE(records.empty()) << logs();
    EXPECT_EQ(records.back().state, "complete") << logs();
    EXPECT_EQ(records.back().done, records.back().total);
    EXPECT_TRUE(sender.outbox().empty()) << testing::PrintToString(sender.outbox());
    auto received = files_under(receiver.receive());
    EXPECT_EQ(received.size(), sent.size());
    for (auto& [path, content] : sent) {
      EXPECT_TRUE(received.count(path) && received[path] == content) << path << " differs or is missing";
    }
    EXPECT_TRUE(strays(receiver.receive()).empty()) << testing::PrintToString(strays(receiver.receive()));
    EXPECT_TRUE(alive(sender));
    EXPECT_TRUE(alive(receiver));
  }

  // Sends the album while `side` is killed and started again at eleven points
  // spread over the 64 MiB (about every 8%); the job.
  std::string kill_and_restart_at_every_point(test::AgentProcess& side) {
    start_agents();
    slow_link("240mbit");
    const auto before = loopback_bytes();
    auto job = queue_album();
    for (std::uint64_t k = 1; k <= 11; ++k) {
      const std::uint64_t point = k * 64 * MiB / 12;
      EXPECT_TRUE(reaches(point)) << point << "\n" << logs();
      if (::testing::Test::HasFailure()) return job;
      side.kill();
      side.start();
    }
    expect_album_arrived(job);
    // Each restart went on from where the partial stood: what moved stays well
    // under twice the data, where starting over would have carried six times it.
    EXPECT_LT(loopback_bytes() - before, 2 * 64 * MiB);
    return job;
  }
};

TEST_F(FaultsTest, SenderKilledAndRestartedAtElevenPointsLosesNothing) { kill_and_restart_at_every_point(sender); }

TEST_F(FaultsTest, ReceiverKilledAndRestartedAtElevenPointsLosesNothing) {
  const std::string job = kill_and_restart_at_every_point(receiver);
  // The sender kept its job through every failed attempt and never gave it up.
  for (auto& record : test::job_records(service, sender.id(), job)) {
    EXPECT_NE(record.state, "failed");
  }
}

TEST_F(FaultsTest, TransferOutlivesAKilledServiceAndBothAgentsComeBack) {
  start_agents();
  slow_link("120mbit");
  auto job = queue_album();
  ASSERT_TRUE(reaches(12 * MiB)) << logs();
  service.kill();
  // The LAN link does not need the service: data keeps coming while it is gone.
  const auto at_kill = largest_part(receiver.receive());
  EXPECT_TRUE(reaches(at_kill + 6 * MiB)) << logs();
  service.restart();
  EXPECT_TRUE(test::devices_online(service, 2)) << logs();

  // The files and the outbox tell how it ended; the closing record may have
  // gone out while the service was away.
  EXPECT_TRUE(test::eventually([&] { return sender.outbox().empty(); }, 60s)) << logs();
  auto received = files_under(receiver.receive());
  for (auto& [path, content] : sent) {
    EXPECT_TRUE(received.count(path) && received[path] == content) << path << " differs or is missing";
  }
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(strays(receiver.receive()).empty()) << testing::PrintToString(strays(receiver.receive()));

  // Both are paired and working with the restarted service: a second send goes through it.
  write_file(source / "later.txt", "after the restart\n");
  auto later = sender.queue(receiver.id(), {source / "later.txt"});
  auto records = test::job_records(service, sender.id(), later, 60s);
  ASSERT_FALSE(records.empty()) << logs();
  EXPECT_EQ(records.back().state, "complete") << logs();
  EXPECT_EQ(read_file(receiver.receive() / "later.txt"), "after the restart\n");
}

TEST_F(FaultsTest, LinkCutMidTransferStallsAndResumesWhenTheAddressReturns) {
  start_agents();
  slow_link("240mbit");
  auto job = queue_album();
  ASSERT_TRUE(reaches(20 * MiB)) << logs();
  shell(std::string("ip addr del ") + LAN_ADDRESS + " dev brvflt0");
  // What was already in the socket buffers drains; then nothing moves.
  std::this_thread::sleep_for(1500ms);
  const auto cut = largest_part(receiver.receive());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(largest_part(receiver.receive()), cut) << "data moved over a removed address";
  EXPECT_LT(cut, 64 * MiB);
  shell(std::string("ip addr add ") + LAN_ADDRESS + " dev brvflt0");
  expect_album_arrived(job);
  // A cut far shorter than the peers' time limit is carried over by the same
  // link: no attempt failed. (A lasting one ends both sides after that limit.)
  for (auto& record : test::job_records(service, sender.id(), job)) {
    EXPECT_NE(record.state, "waiting");
  }
}

TEST_F(FaultsTest, SenderThatVanishedBehindACutKeepsItsJobUntilTheOldSessionEnds) {
  start_agents();
  slow_link("120mbit");
  auto job = queue_album();
  // Well past the checkpoint at 16 MiB, whose ack the sender has taken in, and
  // well before the next: the receiver has nothing more to say to the sender.
  ASSERT_TRUE(reaches(18 * MiB)) << logs();
  // The sender's machine goes away for good while the link is cut: no FIN or
  // reset ever reaches the receiver, whose session waits on (up to its limit)
  // and keeps the transfer open.
  shell(std::string("ip addr del ") + LAN_ADDRESS + " dev brvflt0");
  sender.kill();
  const std::string closing = "state fin-wait-1 state fin-wait-2 state last-ack state closing";
  std::system(("ss -K " + closing + " >/dev/null 2>&1").c_str());
  if (std::system(("test -z \"$(ss -H -t " + closing + ")\"").c_str()) != 0) {
    GTEST_SKIP() << "this kernel cannot destroy sockets (ss -K), so the sender's close would still arrive";
  }
  // What the receiver had queued on the slowed loopback goes nowhere, rather
  // than drawing a reset from the address once it is back.
  std::this_thread::sleep_for(1s);
  shell(std::string("ip addr add ") + LAN_ADDRESS + " dev brvflt0");
  sender.start();

  // The retry meets the old session: refused for now, and kept for later.
  ASSERT_TRUE(test::eventually(
      [&] { return sender.log().find("Peer refused the transfer: This transfer is already open") != std::string::npos; },
      20s))
      << logs();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(sender.outbox(), std::vector<std::string>{job + ".json"}) << logs();
  for (auto& a : service.activity()) {
    if (a.device == sender.id() && a.id == job) {
      EXPECT_NE(a.state, "failed");
    }
  }
  // Once the old session is gone (here with the receiver's restart) it goes through.
  receiver.kill();
  receiver.start();
  expect_album_arrived(job);
}

TEST_F(FaultsTest, WithTheLanAddressGoneTheRetryGoesOverWebRtcAndResumes) {
#if !BRISVAN_HAS_WEBRTC
  GTEST_SKIP() << "this build has no WebRTC link";
#endif
  start_agents();
  slow_link("240mbit");
  const auto before = loopback_bytes();
  auto job = queue_album();
  ASSERT_TRUE(reaches(24 * MiB)) << logs();
  // The LAN link ends (at once here, where a lasting cut would take the peers'
  // time limit), and the private address is gone when the sender tries again.
  receiver.kill();
  lan.reset();
  const auto signals_before = service.signals().size();
  receiver.start();
  expect_album_arrived(job);
  std::vector<std::string> retried;
  auto signals = service.signals();
  for (auto i = signals_before; i < signals.size(); ++i) {
    if (signals[i].device == sender.id()) retried.push_back(signals[i].type);
  }
  EXPECT_NE(std::find(retried.begin(), retried.end(), "offer"), retried.end()) << testing::PrintToString(retried);
  EXPECT_EQ(std::find(retried.begin(), retried.end(), "local"), retried.end()) << testing::PrintToString(retried);
  // The data channel went on from the partial the LAN link left.
  EXPECT_LT(loopback_bytes() - before, 2 * 64 * MiB);
}

TEST_F(FaultsTest, FullDiskIsRefusedAndTheSenderGivesTheJobUp) {
  ThreadMountNamespace mounts;
  // The receiving folder on a 16 MiB disk of its own.
  ASSERT_EQ(::mount("tmpfs", receiver.receive().c_str(), "tmpfs", 0, "size=16m"), 0);
  start_agents();
  slow_link("160mbit");

  struct Case {
    const char* name;
    std::uint64_t size;
    bool fill_midway;  // the disk fills up while data arrives
    std::vector<std::string> reasons;  // any of them, as the receiver sent it
  };
  const Case cases[] = {
      {"larger than the space", 24 * MiB, false, {"Not enough free space on the receiving device"}},
      // The failed write, or on the next attempt the free-space check, when the
      // sender's data runs into the closed link before it reads the refusal.
      {"filled up midway", 12 * MiB, true,
       {"No space left on device (os error 28)", "Not enough free space on the receiving device"}},
  };
  std::vector<std::string> given_up;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.fill_midway ? "midway" : "large") + ".bin";
    write_file(source / name, random_bytes(c.size, 9));
    const auto logged = sender.log().size();
    auto job = sender.queue(receiver.id(), {source / name});
    if (c.fill_midway) {
      ASSERT_TRUE(reaches(2 * MiB)) << logs();
      // Whatever the disk still has goes to another file.
      std::string block(1 << 16, 'x');
      int fd = ::open((receiver.receive() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
    }
    auto records = test::job_records(service, sender.id(), job, 60s);
    ASSERT_FALSE(records.empty()) << logs();
    EXPECT_EQ(records.back().state, "failed") << logs();
    given_up.push_back(job + ".failed");
    std::sort(given_up.begin(), given_up.end());
    EXPECT_EQ(sender.outbox(), given_up);
    const std::string log = sender.log().substr(logged);
    const std::string refused = "Outgoing transfer: Peer refused the transfer: ";
    const auto at = log.rfind(refused);
    ASSERT_NE(at, std::string::npos) << logs();
    const std::string reason = log.substr(at + refused.size(), log.find('\n', at) - at - refused.size());
    EXPECT_NE(std::find(c.reasons.begin(), c.reasons.end(), reason), c.reasons.end()) << reason;
    // Nothing half-written in the receiving folder itself.
    auto received = files_under(receiver.receive());
    EXPECT_EQ(received.count(name), 0u);
    EXPECT_EQ(received.size(), c.fill_midway ? 1u : 0u) << testing::PrintToString(received);
    auto left = strays(receiver.receive());
    if (c.fill_midway) {
      // The part file stays in the partials folder for a resume; no temporary beside it.
      EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](auto& s) { return s.ends_with(".part"); }))
          << testing::PrintToString(left);
    } else {
      EXPECT_TRUE(left.empty()) << "refused before any data, yet " << testing::PrintToString(left);
    }
  }
  EXPECT_TRUE(alive(receiver)) << logs();
  EXPECT_TRUE(alive(sender)) << logs();
}

}  // namespace
}  // namespace brisvan::agent
#endif
