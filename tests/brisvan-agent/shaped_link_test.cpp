// Two whole agents over WebRTC on a rate-limited path: loopback, which carries
// the data channel between two agents on one machine, shaped by an htb class
// with a long packet queue, as a user's uplink is; the test service's port is in
// a class of its own, unshaped. The receiving device counts as a phone, so the
// data channel is the only route.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/run/rtc_setup.hpp"
#include "support/agent_process.hpp"
#include "support/files.hpp"
#include "support/netns.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

namespace brisvan::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::random_bytes;
using test::read_file;
using test::write_file;

constexpr std::uint64_t MiB = 1u << 20;

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The largest part file under root: how far the file on its way has come.
std::uint64_t largest_part(const fs::path& root) {
  std::uint64_t largest = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".part") continue;
    std::error_code size_ec;
    const auto size = fs::file_size(it->path(), size_ec);
    if (!size_ec) largest = std::max<std::uint64_t>(largest, size);
  }
  return largest;
}

struct ShapedLink : ::testing::Test {
  test::ThreadNetworkNamespace network;
  test::TestService service;
  test::AgentProcess sender{BRISVAN_PROGRAM_PATH};
  test::AgentProcess receiver{BRISVAN_PROGRAM_PATH};
  test::TempDir source;

  // WebRTC is the only route to a phone.
  void SetUp() override {
    if (!run::HAS_WEBRTC) GTEST_SKIP() << "this build has no WebRTC link";
  }

  // Loopback at `mbit` through one htb class with a 3,000-packet queue, but for
  // the service's port.
  void start_agents(int mbit) {
    sender.enroll(service, "Sender");
    receiver.enroll(service, "Receiver");
    service.set_kind(receiver.id(), "phone");
    const std::string rate = std::to_string(mbit) + "mbit";
    const std::string port = std::to_string(service.port());
    // An explicit quantum: the default one of such rates draws a warning.
    shell("tc qdisc add dev lo root handle 1: htb default 10");
    shell("tc class add dev lo parent 1: classid 1:10 htb rate " + rate + " ceil " + rate + " quantum 60000");
    shell("tc qdisc add dev lo parent 1:10 handle 10: pfifo limit 3000");
    shell("tc class add dev lo parent 1: classid 1:20 htb rate 10gbit ceil 10gbit quantum 60000");
    for (const char* end : {"dport", "sport"}) {
      shell(std::string("tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip ") + end + " " + port +
            " 0xffff flowid 1:20");
    }
    sender.start();
    receiver.start();
    ASSERT_TRUE(test::devices_online(service, 2)) << logs();
  }
  std::string logs() {
    return "sender log:\n" + sender.log() + sender.output() + "receiver log:\n" + receiver.log() + receiver.output();
  }
  std::vector<test::ServiceActivity> records_of(const std::string& job) {
    std::vector<test::ServiceActivity> found;
    for (auto& a : service.activity()) {
      if (a.device == sender.id() && a.id == job) found.push_back(a);
    }
    return found;
  }
};

struct Rate {
  const char* name;
  int mbit;
  int rounds;
  std::uint64_t size;
};

void PrintTo(const Rate& rate, std::ostream* out) { *out << rate.name; }

struct ShapedLinkRate : ShapedLink, ::testing::WithParamInterface<Rate> {};

// Transfer after transfer goes through on the first attempt: no session stalls
// and gives up, on either side.
TEST_P(ShapedLinkRate, EveryTransferArrivesWithoutAStall) {
  const Rate& rate = GetParam();
  start_agents(rate.mbit);
  for (int round = 0; round < rate.rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "round" + std::to_string(round) + ".bin";
    const std::string content = random_bytes(rate.size, 40 + round);
    write_file(source / name, content);
    const std::string job = sender.queue(receiver.id(), {source / name});
    // A failure bound only: a round takes seconds, a stalled session 90 s.
    auto records = test::job_records(service, sender.id(), job, 60s);
    ASSERT_FALSE(records.empty()) << logs();
    ASSERT_EQ(records.back().state, "complete") << logs();
    for (const auto& r : records) EXPECT_NE(r.state, "waiting") << logs();
    EXPECT_EQ(read_file(receiver.receive() / name), content);
  }
  EXPECT_EQ(receiver.log().find("Incoming connection:"), std::string::npos) << logs();
  EXPECT_EQ(sender.log().find("Outgoing transfer:"), std::string::npos) << logs();
}

INSTANTIATE_TEST_SUITE_P(Rates, ShapedLinkRate,
                         ::testing::Values(Rate{"at80mbit", 80, 5, 16 * MiB}, Rate{"at300mbit", 300, 6, 16 * MiB}),
                         [](const auto& info) { return std::string(info.param.name); });

// The receiver dies mid-transfer without a word. With the default limits the
// sender's job is back to `waiting`, with one log line, within 92 s of the last
// data the receiver took, and goes on from the receiver's partial once it is back.
TEST_F(ShapedLink, SenderOfAKilledReceiverWaitsWithinItsLimitAndResumes) {
  start_agents(80);
  const std::string content = random_bytes(64 * MiB, 3);
  write_file(source / "big.bin", content);
  const std::string job = sender.queue(receiver.id(), {source / "big.bin"});
  ASSERT_TRUE(test::eventually([&] { return largest_part(receiver.receive()) >= 28 * MiB; }, 60s)) << logs();
  receiver.kill();
  const auto killed = std::chrono::steady_clock::now();
  auto waiting = [&] {
    auto records = records_of(job);
    return std::any_of(records.begin(), records.end(), [](auto& r) { return r.state == "waiting"; });
  };
  ASSERT_TRUE(test::eventually(waiting, 150s)) << logs();
  EXPECT_LE(std::chrono::steady_clock::now() - killed, 92s) << logs();
  // Waiting for room or, at a checkpoint, for the receiver's `ack`.
  const std::string log = sender.log();
  const auto at = log.find("Outgoing transfer: ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(at, log.rfind("Outgoing transfer: ")) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(line == "Outgoing transfer: Peer stopped receiving" || line == "Outgoing transfer: Peer stopped responding")
      << line;

  const auto before = test::loopback_bytes();
  receiver.start();
  auto records = test::job_records(service, sender.id(), job, 60s);
  ASSERT_FALSE(records.empty()) << logs();
  EXPECT_EQ(records.back().state, "complete") << logs();
  EXPECT_EQ(read_file(receiver.receive() / "big.bin"), content);
  // From the partial, not from the start: at most about 40 MiB were left.
  EXPECT_LT(test::loopback_bytes() - before, 56 * MiB);
}

}  // namespace
}  // namespace brisvan::agent
#endif
