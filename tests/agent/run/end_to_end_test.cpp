// Two agents as real processes (brisvan-probe run) and the test service, all on
// this binary's own network: a queued folder reaches the other agent over
// WebRTC, or over the LAN once the machine has a private address.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/lan/private_net.hpp"
#include "agent/records/config_json.hpp"
#include "agent/records/job_json.hpp"
#include "agent/run/rtc_setup.hpp"
#include "base/uuid.hpp"
#include "support/agent_process.hpp"
#include "support/background_program.hpp"
#include "support/files.hpp"
#include "support/netns.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

namespace brisvan::run {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::random_bytes;
using test::read_file;
using test::ServiceActivity;
using test::write_file;

// One agent: its folders, its pairing with the service and its `run` process.
struct Agent {
  test::TempDir dir;
  fs::path state = dir / "state";
  fs::path receive = dir / "receive";
  std::string id;
  std::unique_ptr<test::BackgroundProgram> process;

  std::map<std::string, std::string> env() const { return {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}}; }
  std::string log() const { return read_file(state / "agent.log"); }
  std::string output() const { return read_file(dir / "run.out"); }

  void enroll(const test::TestService& service, const std::string& name) {
    fs::create_directories(receive);
    fs::create_directories(state);
    auto run = test::run_program(BRISVAN_PROBE_PATH,
                                 {"enroll", "--site", service.site(), "--name", name, "--save-to", receive.string(),
                                  "--code", service.new_code(), "--state", state.string()},
                                 env());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    id = records::read_config(state / "agent.json").credentials.id.to_string();
  }
  void start() {
    process = std::make_unique<test::BackgroundProgram>(BRISVAN_PROBE_PATH,
                                                        std::vector<std::string>{"run", "--state", state.string()},
                                                        env(), dir / "run.out");
  }
  // Writes a job into the outbox, whole at once, as `queue` does; the moment it appeared.
  std::pair<Uuid, Clock::time_point> queue(const std::string& to, std::vector<fs::path> paths) const {
    records::Job job{Uuid::generate_v4(), parse_uuid(to), std::move(paths), std::nullopt};
    fs::create_directories(state / "outbox");
    records::write_job_file(state / "outbox" / (job.id.to_string() + ".json"), job);
    return {job.id, Clock::now()};
  }
  bool outbox_empty() const {
    for (const auto& entry : fs::directory_iterator(state / "outbox")) {
      (void)entry;
      return false;
    }
    return true;
  }
};

struct EndToEndTest : ::testing::Test {
  // Without the private addresses that this binary's environments add.
  test::ThreadNetworkNamespace network;
  test::TestService service;
  Agent sender, receiver;

  // Both paired and running, and each online at the service.
  void start_agents() {
    sender.enroll(service, "Sender");
    receiver.enroll(service, "Receiver");
    sender.start();
    receiver.start();
    ASSERT_TRUE(test::devices_online(service, 2))
        << service.control("GET", "/test/devices") << sender.output() << receiver.output();
  }
  // Records the receiver made about transfers from the sender.
  std::vector<ServiceActivity> receiver_records() {
    std::vector<ServiceActivity> records;
    for (auto& a : service.activity()) {
      if (a.device == receiver.id && a.peer == sender.id) records.push_back(a);
    }
    return records;
  }
  std::vector<std::string> signal_types(const std::string& from, const std::string& to) {
    std::vector<std::string> types;
    for (auto& s : service.signals()) {
      if (s.device == from && s.to == to) types.push_back(s.type);
    }
    return types;
  }
  std::string logs() {
    return "sender log:\n" + sender.log() + sender.output() + "receiver log:\n" + receiver.log() + receiver.output();
  }

  // Queues a folder of two files on the sender and checks that it arrives whole.
  void send_a_folder(const std::string& expected_route) {
    test::TempDir source;
    const std::string big = random_bytes(3u << 20, 7);
    write_file(source / "album" / "note.txt", "hello");
    write_file(source / "album" / "sub" / "big.bin", big);
    auto job = sender.queue(receiver.id, {source / "album"}).first;

    auto records = test::job_records(service, sender.id, job.to_string());
    ASSERT_FALSE(records.empty()) << logs();
    EXPECT_EQ(records.back().state, "complete") << logs();
    EXPECT_EQ(records.back().route, expected_route);
    EXPECT_EQ(records.back().done, big.size() + 5);
    EXPECT_EQ(records.back().total, big.size() + 5);
    EXPECT_EQ(records.front().state, "preparing");
    EXPECT_TRUE(sender.outbox_empty());
    EXPECT_EQ(read_file(receiver.receive / "album" / "note.txt"), "hello");
    EXPECT_TRUE(read_file(receiver.receive / "album" / "sub" / "big.bin") == big) << "the big file differs";

    // The receiver says so too, on the same route.
    std::vector<ServiceActivity> received;
    EXPECT_TRUE(test::eventually([&] {
      received = receiver_records();
      return !received.empty() && received.back().state == "complete";
    })) << logs();
    if (!received.empty()) {
      EXPECT_EQ(received.back().route, expected_route);
    }
  }
};

TEST_F(EndToEndTest, AFolderArrivesOverWebRtcOnLoopback) {
  if (!HAS_WEBRTC) GTEST_SKIP() << "this build has no WebRTC link";
  start_agents();
  // No private address here, so no LAN offer: host candidates on loopback, which
  // count as the local network in the route.
  send_a_folder("lan");
  auto offered = signal_types(sender.id, receiver.id);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "offer"), offered.end());
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "local"), offered.end());
  auto answered = signal_types(receiver.id, sender.id);
  EXPECT_NE(std::find(answered.begin(), answered.end(), "answer"), answered.end());
}

TEST_F(EndToEndTest, AFolderArrivesOverTheLanWithAPrivateAddress) {
  lan::test::TestInterface net("brve2e0", {"10.64.0.1/24"});
  start_agents();
  send_a_folder("lan");
  // The LAN link carried it: one local offer, no WebRTC offer.
  EXPECT_EQ(signal_types(sender.id, receiver.id), (std::vector<std::string>{"local"}));
  EXPECT_TRUE(signal_types(receiver.id, sender.id).empty());
}

// Without the WebRTC link and without a private address there is no route: the
// job fails with the build's own error, waits in the outbox for a later pass,
// and nothing is offered to the receiver.
TEST_F(EndToEndTest, WithoutWebRtcAJobOffTheLanWaitsWithItsOwnError) {
  if (HAS_WEBRTC) GTEST_SKIP() << "this build has the WebRTC link";
  start_agents();
  test::TempDir source;
  write_file(source / "album" / "note.txt", "hello");
  const std::string job = sender.queue(receiver.id, {source / "album"}).first.to_string();
  const std::string line =
      "Outgoing transfer: This build of Brisvan has no WebRTC link, and the device could not be reached on the local "
      "network\n";
  ASSERT_TRUE(test::eventually([&] { return sender.log().find(line) != std::string::npos; }, 30s)) << logs();
  std::vector<std::string> states;
  EXPECT_TRUE(test::eventually([&] {
    states.clear();
    for (auto& a : service.activity()) {
      if (a.device == sender.id && a.id == job) states.push_back(a.state);
    }
    return std::find(states.begin(), states.end(), "waiting") != states.end();
  })) << logs();
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[0], "preparing");
  EXPECT_EQ(states[1], "connecting");
  EXPECT_EQ(states[2], "waiting");
  EXPECT_EQ(std::find(states.begin(), states.end(), "failed"), states.end());
  EXPECT_FALSE(sender.outbox_empty());
  EXPECT_TRUE(signal_types(sender.id, receiver.id).empty());
  EXPECT_FALSE(fs::exists(receiver.receive / "album"));
  EXPECT_EQ(receiver.log(), "");
}

// Not a check: the time from a job's file appearing to its `complete` record
// for 1 KiB, over each link, with when each earlier state was first seen
// (polled, so a few tens of milliseconds late). Run with
// --gtest_also_run_disabled_tests.
TEST_F(EndToEndTest, DISABLED_TimeFromJobToComplete) {
  const char* const states[] = {"preparing", "connecting", "sending", "complete"};
  for (bool over_lan : {false, true}) {
    std::unique_ptr<lan::test::TestInterface> net;
    if (over_lan) net = std::make_unique<lan::test::TestInterface>("brve2e0", std::vector<std::string>{"10.64.0.1/24"});
    test::TempDir source;
    write_file(source / "one.bin", random_bytes(1024, 3));
    if (!over_lan) start_agents();
    std::vector<std::vector<double>> seen(std::size(states));
    for (int i = 0; i < 9; ++i) {
      // Each job at another moment of the outbox's polling.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 * i / 9));
      auto [job, queued_at] = sender.queue(receiver.id, {source / "one.bin"});
      std::vector<double> at(std::size(states), -1);
      bool complete = test::eventually(
          [&, job = job.to_string(), queued_at = queued_at] {
            auto now = std::chrono::duration<double>(Clock::now() - queued_at).count();
            for (auto& a : service.activity()) {
              if (a.device != sender.id || a.id != job) continue;
              for (std::size_t k = 0; k < std::size(states); ++k) {
                if (a.state == states[k] && at[k] < 0) at[k] = now;
              }
            }
            return at.back() >= 0;
          },
          60000ms);
      ASSERT_TRUE(complete) << logs();
      for (std::size_t k = 0; k < std::size(states); ++k) seen[k].push_back(at[k]);
    }
    for (std::size_t k = 0; k < std::size(states); ++k) {
      auto v = seen[k];
      std::sort(v.begin(), v.end());
      std::printf("%s: %s seen after a median %.3f s (min %.3f, max %.3f)\n", over_lan ? "LAN" : "WebRTC", states[k],
                  v[v.size() / 2], v.front(), v.back());
    }
  }
}

}  // namespace
}  // namespace brisvan::run
#endif
