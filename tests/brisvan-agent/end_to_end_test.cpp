// The whole agent as a user meets it, on a throwaway desktop against the test
// service: install, pair through the URL handler, the agent in the background,
// queue, and the files on the other agent.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/lan/private_net.hpp"
#include "agent/records/config_json.hpp"
#include "agent/run/rtc_setup.hpp"
#include "desktop.hpp"
#include "support/agent_process.hpp"
#include "support/test_service.hpp"

namespace brisvan::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Desktop;
using test::random_bytes;
using test::read_file;
using test::write_file;

// The program that the desktop entry of the URL handler runs.
fs::path url_handler(const Desktop& desktop) {
  const std::string entry = read_file(desktop.home / ".local/share/applications/brisvan.desktop");
  const std::string exec = "\nExec=\"";
  auto at = entry.find(exec);
  if (at == std::string::npos) return {};
  at += exec.size();
  return entry.substr(at, entry.find('"', at) - at);
}

std::string device_id(const fs::path& state) { return records::read_config(state / "agent.json").credentials.id.to_string(); }

bool has_json_files(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") return true;
  }
  return false;
}

TEST(EndToEndTest, InstallPairRunQueueAndTheFilesArrive) {
  // Over WebRTC on loopback; a build without it needs a private address for the LAN.
  std::optional<lan::test::TestInterface> net;
  if (!run::HAS_WEBRTC) net.emplace("brvagt0", std::vector<std::string>{"10.65.0.1/24"});
  test::TestService service;
  Desktop desktop;
  ASSERT_FALSE(fs::exists(desktop.default_state));
  const fs::path incoming = desktop.root / "Incoming";
  fs::create_directories(incoming);

  // Installed and then pointed at this service, as a build for it would be.
  auto install = desktop.run({"install"});
  ASSERT_EQ(install.status, 0) << desktop.log();
  write_file(desktop.default_state / "site.txt", service.site());

  // The browser hands the pair link to the registered handler; the user picks the folder.
  desktop.zenity.set_output(incoming.string() + "\n");
  const fs::path handler = url_handler(desktop);
  ASSERT_EQ(handler, desktop.default_state / "Brisvan.exe");
  auto pair = test::run_program(handler, {"brisvan://pair/" + service.new_code()}, desktop.env);
  ASSERT_EQ(pair.status, 0) << desktop.log();
  const std::string sender = device_id(desktop.default_state);
  // The pairing started the agent in the background.
  ASSERT_TRUE(test::eventually([&] { return test::lock_holder(desktop.default_state / "agent.lock").has_value(); }, 30s))
      << desktop.log();

  // The other agent, enrolled from the command line and running on its own state folder.
  test::AgentProcess other(BRISVAN_PROGRAM_PATH);
  other.env() = desktop.env;
  other.enroll(service, "Other");
  const std::string receiver = other.id();
  const fs::path other_incoming = other.receive(), other_state = other.state();
  other.start();

  // Files named relative to the folder queue runs in, a folder among them.
  test::TempDir source;
  const std::string big = random_bytes(5u << 20, 11);
  write_file(source / "report.txt", "quarterly\n");
  write_file(source / "photos" / "one.jpg", big);
  write_file(source / "photos" / "deeper" / "empty", "");
  auto queue = desktop.run({"queue", "--to", receiver, "report.txt", "photos"}, source.path());
  ASSERT_EQ(queue.status, 0) << desktop.log();

  std::vector<test::ServiceActivity> records;
  bool closed = test::eventually(
      [&] {
        records.clear();
        for (auto& a : service.activity()) {
          if (a.device == sender && a.peer == receiver) records.push_back(a);
        }
        return !records.empty() && (records.back().state == "complete" || records.back().state == "failed");
      },
      90s);
  ASSERT_TRUE(closed) << desktop.log() << desktop.log(other_state) << other.output();
  EXPECT_EQ(records.back().state, "complete") << desktop.log() << desktop.log(other_state);
  EXPECT_EQ(records.back().total, big.size() + 10);
  EXPECT_FALSE(has_json_files(desktop.default_state / "outbox"));
  EXPECT_TRUE(fs::is_empty(desktop.default_state / "outbox")) << "no .failed job either";

  EXPECT_EQ(read_file(other_incoming / "report.txt"), "quarterly\n");
  EXPECT_TRUE(read_file(other_incoming / "photos" / "one.jpg") == big) << "the photo differs";
  EXPECT_TRUE(fs::is_regular_file(other_incoming / "photos" / "deeper" / "empty"));
  EXPECT_EQ(fs::file_size(other_incoming / "photos" / "deeper" / "empty"), 0u);
  EXPECT_EQ(desktop.log(), "Brisvan agent started\n");
  EXPECT_EQ(desktop.log(other_state), "Brisvan agent started\n");
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(EndToEndTest, AnIdleAgentKeepsOneSessionPastItsIdleLimit) {
  // Nothing happens but the service's pings; the agent's idle limit is 70 s.
  test::TestService service;
  test::AgentProcess agent(BRISVAN_PROGRAM_PATH);
  agent.enroll(service, "Idle");
  agent.start();
  ASSERT_TRUE(test::devices_online(service, 1)) << agent.log();
  std::this_thread::sleep_for(95s);
  const std::string sessions = service.control("GET", "/test/sessions");
  EXPECT_EQ(count_of(sessions, "\"device\": \"" + agent.id() + "\""), 1u) << sessions << agent.log();
  EXPECT_EQ(count_of(sessions, "\"open\": false"), 0u) << sessions;
  EXPECT_EQ(agent.log().find("Directory connection"), std::string::npos) << agent.log();
}

}  // namespace
}  // namespace brisvan::agent
#endif
