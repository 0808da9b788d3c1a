// The pair and pick actions run as the real program, against a scripted service.
#ifndef _WIN32
#include "brisvan-agent/url_action.hpp"

#include <gtest/gtest.h>

#include "agent/records/config_json.hpp"
#include "agent/records/job_json.hpp"
#include "desktop.hpp"
#include "platform/agent_lock.hpp"
#include "platform/executable.hpp"
#include "platform/final_path.hpp"
#include "platform/fs.hpp"
#include "support/scripted_http.hpp"

namespace brisvan::agent {
namespace {

using test::Desktop;
using Calls = std::vector<std::vector<std::string>>;

const std::string CODE = "0123456789ABCDEF";
const std::string TOKEN = "0123456789abcdef0123456789ABCDEF";
const std::string DEVICE = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string CREDENTIALS = "{\"id\":\"0b4ff691-0000-4000-8000-000000000001\",\"token\":\"secret\"}";

// What the action asked of the service, less the session that the agent it
// started opens there in the background, whenever that comes.
std::vector<test::ScriptedHttpServer::Request> action_requests(const test::ScriptedHttpServer& service) {
  auto requests = service.requests();
  std::erase_if(requests, [](const auto& r) { return r.target == "/api/socket"; });
  return requests;
}

std::vector<std::filesystem::path> jobs_in(const std::filesystem::path& state) {
  if (!std::filesystem::exists(state / "outbox")) return {};
  return platform::list_directory(state / "outbox");
}

TEST(UrlActionTest, RefusedFormsAreLoggedAndShown) {
  const std::pair<std::string, std::string> rows[] = {
      {"brisvan://", "Invalid Brisvan action"},
      {"brisvan://pair", "Invalid Brisvan action"},
      {"brisvan://pair/" + CODE + "/", "Invalid Brisvan code"},
      {"brisvan://pair/" + TOKEN, "Invalid Brisvan action"},
      {"brisvan://pick/" + CODE, "Invalid Brisvan action"},
      {"brisvan://Pair/" + CODE, "Invalid Brisvan action"},
      {"brisvan://pair/", "Invalid Brisvan action"},
      {"brisvan://other/xyz", "Invalid Brisvan code"},
      {"brisvan://pick/" + TOKEN + "0", "Invalid Brisvan action"},
  };
  for (const auto& [url, message] : rows) {
    SCOPED_TRACE(url);
    Desktop desktop;
    auto run = desktop.run({url, "ignored"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(desktop.log(), message + "\n");
    EXPECT_EQ(desktop.zenity.calls(), (Calls{test::message_box_call("error", "Brisvan", message)}));
  }
}

class PairTest : public testing::Test {
 protected:
  PairTest() {
    test::write_file(desktop.default_state / "site.txt", " " + service.url() + "/ \n");
    service.set_reply("/api/enroll", {200, CREDENTIALS});
    desktop.env["COMPUTERNAME"] = "Desk \xE2\x80\x98one\xE2\x80\x99";
  }
  Desktop desktop;
  test::ScriptedHttpServer service;
  const std::filesystem::path folder = desktop.root / "Incoming";
};

TEST_F(PairTest, PairsWithTheChosenFolderStartsTheAgentAndConfirms) {
  desktop.zenity.set_output(folder.string() + "\n");
  auto run = desktop.run({"brisvan://pair/" + CODE});
  ASSERT_EQ(run.status, 0) << desktop.log();

  auto requests = action_requests(service);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/enroll");
  EXPECT_EQ(requests[0].body, "{\"code\":\"" + CODE + "\",\"name\":\"Desk \xE2\x80\x98one\xE2\x80\x99\",\"kind\":\"windows\"}");
  EXPECT_EQ(requests[0].authorization, "");
  auto config = records::read_config(desktop.default_state / "agent.json");
  EXPECT_EQ(config.site, service.url());
  EXPECT_EQ(config.credentials.token, "secret");
  EXPECT_EQ(config.receive, platform::final_path(folder));
  EXPECT_EQ(desktop.zenity.calls(),
            (Calls{{"--file-selection", "--directory", "--title=Choose where Brisvan saves incoming files"},
                   test::message_box_call("info", "Brisvan",
                                          "Paired. Select this PC under \xE2\x80\x98Send files from\xE2\x80\x99 in "
                                          "Brisvan settings.")}));
  // The agent it started takes the state folder.
  EXPECT_TRUE(test::eventually([&] { return desktop.log().find("Brisvan agent started\n") != std::string::npos; }))
      << desktop.log();
}

TEST_F(PairTest, CancellingThePickerDoesNothing) {
  desktop.zenity.set_exit_code(1);
  auto run = desktop.run({"brisvan://pair/" + CODE});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(service.requests().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(desktop.default_state / "agent.json"));
  EXPECT_EQ(desktop.zenity.calls().size(), 1u);
  EXPECT_EQ(desktop.log(), "");
}

TEST_F(PairTest, WithoutSiteFileOrComputerNameTheDefaultsAreUsed) {
  std::filesystem::remove(desktop.default_state / "site.txt");
  desktop.env.erase("COMPUTERNAME");
  desktop.zenity.set_output(folder.string() + "\n");
  EXPECT_EQ(desktop.run({"brisvan://pair/" + CODE}).status, 1);
  // The default service is no address on this network: pairing fails sending.
  EXPECT_NE(desktop.log().find("error sending request"), std::string::npos) << desktop.log();
  EXPECT_NE(desktop.log().find("https://brisvan.example/api/enroll"), std::string::npos) << desktop.log();
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(PairTest, ARejectedCodeAndARunningAgentAreShown) {
  service.set_reply("/api/enroll", {400, "{}"});
  desktop.zenity.set_output(folder.string() + "\n");
  EXPECT_EQ(desktop.run({"brisvan://pair/" + CODE}).status, 1);
  EXPECT_TRUE(desktop.log().starts_with("Pairing failed. Generate a new code and try again.: HTTP status client error"))
      << desktop.log();
  EXPECT_EQ(desktop.zenity.calls().back(),
            test::message_box_call("error", "Brisvan", "Pairing failed. Generate a new code and try again."));
  EXPECT_FALSE(std::filesystem::exists(desktop.default_state / "agent.json"));

  // Paired and running: no picker, no request.
  test::write_file(desktop.default_state / "agent.json", "{}");
  auto held = platform::take_agent_lock(desktop.default_state);
  ASSERT_TRUE(held);
  const auto calls_before = desktop.zenity.calls().size();
  EXPECT_EQ(desktop.run({"brisvan://pair/" + CODE}).status, 1);
  auto calls = desktop.zenity.calls();
  ASSERT_EQ(calls.size(), calls_before + 1);
  EXPECT_EQ(calls.back(), test::message_box_call("error", "Brisvan", "This Windows agent is already paired and running"));
  EXPECT_EQ(service.requests().size(), 1u);
}

class PickTest : public testing::Test {
 protected:
  PickTest() {
    test::write_file(desktop.default_state / "agent.json",
                     "{\"site\":\"" + service.url() + "\",\"credentials\":" + CREDENTIALS + ",\"receive\":\"" +
                         desktop.root.path().string() + "\"}");
  }
  test::ProgramRun pick() { return desktop.run({"brisvan://pick/" + TOKEN}); }

  Desktop desktop;
  test::ScriptedHttpServer service;
};

TEST_F(PickTest, RedeemsPicksFilesAndQueuesThemInOrder) {
  service.set_reply("/api/redeem",
                    {200, " {\"picker\":\"files\",\"extra\":[1,{}],\"to\":\"" + DEVICE + "\"}\n"});
  desktop.zenity.set_output("/data/c.txt\n/data/a b.txt\n/data/b.txt\n");
  auto run = pick();
  ASSERT_EQ(run.status, 0) << desktop.log();

  auto requests = action_requests(service);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/redeem");
  EXPECT_EQ(requests[0].body, "{\"code\":\"" + TOKEN + "\"}");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].authorization, "Bearer 0b4ff691-0000-4000-8000-000000000001.secret");
  EXPECT_EQ(desktop.zenity.calls(),
            (Calls{{"--file-selection", "--multiple", "--separator=\n", "--title=Choose what to send with Brisvan"}}));
  auto jobs = jobs_in(desktop.default_state);
  ASSERT_EQ(jobs.size(), 1u);
  auto job = records::read_job_file(desktop.default_state / "outbox" / jobs[0]);
  EXPECT_EQ(job.to.to_string(), DEVICE);
  EXPECT_EQ(job.paths, (std::vector<std::filesystem::path>{"/data/c.txt", "/data/a b.txt", "/data/b.txt"}));
  // No agent ran, so the pick started one.
  EXPECT_TRUE(test::eventually([&] { return desktop.log().find("Brisvan agent started\n") != std::string::npos; }))
      << desktop.log();
}

TEST_F(PickTest, AFolderPickQueuesOneFolderAndARunningAgentIsLeftToFindIt) {
  service.set_reply("/api/redeem", {200, "[\"" + DEVICE + "\",{\"folder\":null}]"});
  desktop.zenity.set_output("/data/folder\n");
  auto held = platform::take_agent_lock(desktop.default_state);
  ASSERT_TRUE(held);
  ASSERT_EQ(pick().status, 0) << desktop.log();
  EXPECT_EQ(desktop.zenity.calls(),
            (Calls{{"--file-selection", "--directory", "--title=Choose what to send with Brisvan"}}));
  auto jobs = jobs_in(desktop.default_state);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(records::read_job_file(desktop.default_state / "outbox" / jobs[0]).paths,
            (std::vector<std::filesystem::path>{"/data/folder"}));
  EXPECT_EQ(desktop.log(), "");
}

TEST_F(PickTest, FailuresAndCancels) {
  const std::string expired = "This file picker request expired. Open it again from Brisvan.";
  struct Row {
    const char* name;
    test::ScriptedHttpServer::Reply reply;
    int picker_exit;
    std::string shown;       // the box's text; empty: none
    std::string log_prefix;  // the log's start
  };
  const Row rows[] = {
      {"expired", {410, "{}"}, 0, expired, expired + ": HTTP status client error (410 Gone) for url ("},
      {"server error", {503, ""}, 0, expired, expired + ": HTTP status server error (503 Service Unavailable)"},
      {"unknown picker", {200, "{\"to\":\"" + DEVICE + "\",\"picker\":\"photos\"}"}, 0,
       "error decoding response body", "error decoding response body: unknown variant `photos`"},
      {"missing member", {200, "{\"picker\":\"files\"}"}, 0, "error decoding response body",
       "error decoding response body: missing field `to`"},
      {"cancelled", {200, "{\"to\":\"" + DEVICE + "\",\"picker\":\"files\"}"}, 1, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(desktop.default_state / "agent.log");
    std::filesystem::remove(desktop.zenity.path().string() + ".args");
    service.set_reply("/api/redeem", row.reply);
    desktop.zenity.set_exit_code(row.picker_exit);
    auto run = pick();
    EXPECT_EQ(run.status, row.shown.empty() ? 0 : 1);
    EXPECT_TRUE(desktop.log().starts_with(row.log_prefix)) << desktop.log();
    if (row.shown.empty()) {
      EXPECT_EQ(desktop.log(), "");
      EXPECT_EQ(desktop.zenity.calls().size(), 1u) << "the picker only";
    } else {
      EXPECT_EQ(desktop.zenity.calls(), (Calls{test::message_box_call("error", "Brisvan", row.shown)}));
    }
    EXPECT_EQ(jobs_in(desktop.default_state).size(), 0u);
  }
  EXPECT_EQ(service.requests().size(), std::size(rows));
}

TEST_F(PickTest, APickerThatCannotBeShownIsAFailure) {
  service.set_reply("/api/redeem", {200, "{\"to\":\"" + DEVICE + "\",\"picker\":\"files\"}"});
  std::filesystem::remove(desktop.zenity.path());
  EXPECT_EQ(pick().status, 1);
  EXPECT_TRUE(desktop.log().starts_with("Could not show the file picker: ")) << desktop.log();
  EXPECT_EQ(jobs_in(desktop.default_state).size(), 0u);
}

TEST(PickWithoutPairingTest, SendsNothing) {
  Desktop desktop;
  test::ScriptedHttpServer service;
  EXPECT_EQ(desktop.run({"brisvan://pick/" + TOKEN}).status, 1);
  EXPECT_EQ(desktop.log(), "Pair the Windows agent in Settings first: No such file or directory (os error 2)\n");
  EXPECT_EQ(desktop.zenity.calls(),
            (Calls{test::message_box_call("error", "Brisvan", "Pair the Windows agent in Settings first")}));
}

}  // namespace
}  // namespace brisvan::agent
#endif
