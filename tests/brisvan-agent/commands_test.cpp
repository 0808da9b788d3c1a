// The commands run as the real program: exit statuses, log lines, no boxes.
#ifndef _WIN32
#include "brisvan-agent/commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "agent/records/config_json.hpp"
#include "agent/records/job_json.hpp"
#include "desktop.hpp"
#include "platform/agent_lock.hpp"
#include "platform/fs.hpp"
#include "platform/temp_name.hpp"
#include "support/background_program.hpp"
#include "support/scripted_http.hpp"
#include "support/test_service.hpp"

namespace brisvan::agent {
namespace {

using test::Desktop;

// In upper case here and in lower case where the queue test reads it back from the job file, so
// that test also covers the id being normalised on the way.
const char* const DEVICE = "67E55044-10B1-426F-9247-BB680E5FE0C8";

// Writes a pairing by hand, without enrolling, for tests that need a paired state folder but no
// service. The path goes into the JSON unescaped, so it must hold no quote or backslash.
void write_config(const std::filesystem::path& state, const std::filesystem::path& receive) {
  test::write_file(state / "agent.json",
                   "{\"site\":\"http://127.0.0.1:9\",\"credentials\":{\"id\":\"0b4ff691-0000-4000-8000-000000000001\","
                   "\"token\":\"t\"},\"receive\":\"" + receive.string() + "\"}");
}

TEST(RunCommandTest, RefusesToStartUnpairedOrWithoutItsFolderAndKeepsNoLock) {
  Desktop desktop;
  auto unpaired = desktop.run({"run"});
  EXPECT_EQ(unpaired.status, 1);
  // The reason goes to the log alone; a refused run prints nothing.
  EXPECT_EQ(unpaired.out + unpaired.err, "");
  EXPECT_EQ(desktop.log(), "Pair this agent before starting it: No such file or directory (os error 2)\n");

  // The log is compared whole below, so the previous run's line has to go first.
  std::filesystem::remove(desktop.default_state / "agent.log");
  write_config(desktop.default_state, desktop.root / "gone");
  EXPECT_EQ(desktop.run({"run"}).status, 1);
  EXPECT_EQ(desktop.log(), "The receiving folder is unavailable\n");

  std::filesystem::remove(desktop.default_state / "agent.log");
  // A path that exists but is a plain file must be refused just like a missing one.
  test::write_file(desktop.root / "a file", "");
  write_config(desktop.default_state, desktop.root / "a file");
  EXPECT_EQ(desktop.run({"run"}).status, 1);
  EXPECT_EQ(desktop.log(), "The receiving folder is unavailable\n");
  // The refusals come before the outbox is made, so a failed start leaves no such folder behind.
  EXPECT_FALSE(std::filesystem::exists(desktop.default_state / "outbox"));
  EXPECT_EQ(desktop.zenity.calls().size(), 0u) << "run shows no box";
  EXPECT_FALSE(platform::agent_is_running(desktop.default_state));
}

TEST(RunCommandTest, ASecondAgentEndsQuietly) {
  Desktop desktop;
  std::filesystem::create_directories(desktop.default_state);
  // The test process itself plays the first agent: the lock must stay in `held` until both runs
  // have ended, or they would start as ordinary agents.
  auto held = platform::take_agent_lock(desktop.default_state);
  ASSERT_TRUE(held);
  // The same folder is reached once by default and once through --state, and both runs must meet
  // the same lock.
  for (const auto& args : {std::vector<std::string>{"run"}, {"--state", desktop.default_state.string(), "run"}}) {
    auto run = desktop.run(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
  }
  // Ending quietly includes the log: the second agent must not create one in a folder that another
  // agent holds.
  EXPECT_FALSE(std::filesystem::exists(desktop.default_state / "agent.log"));
}

TEST(RunCommandTest, RemovalAtTheServiceEndsTheRunWithItsReason) {
  test::TestService service;
  Desktop desktop;
  const std::filesystem::path incoming = desktop.root / "in";
  std::filesystem::create_directories(incoming);
  test::write_file(desktop.root / "code", service.new_code());
  ASSERT_EQ(desktop.run({"enroll", "--site", service.site(), "--name", "Desk", "--save-to", incoming.string(),
                         "--code-file", (desktop.root / "code").string()})
                .status,
            0)
      << desktop.log();
  // The service gave out this id during enrolment, so it can only be read back from the saved
  // config; the removal request below names the device by it.
  const std::string id = records::read_config(desktop.default_state / "agent.json").credentials.id.to_string();
  test::BackgroundProgram agent(BRISVAN_PROGRAM_PATH, {"run"}, desktop.env, desktop.root / "run.out");
  // Removal has to hit an agent that is already connected, so wait until the service lists it as
  // online. This is the only device the test enrols, so one match is enough.
  ASSERT_TRUE(test::eventually([&] { return service.control("GET", "/test/devices").find("\"online\": true") !=
                                            std::string::npos; },
                               std::chrono::seconds(30)))
      << desktop.log();

  service.control("POST", "/test/devices/" + id + "/remove");
  // The run has to end by itself: a wait that times out has no exit status and fails the
  // comparison too.
  EXPECT_EQ(agent.wait(std::chrono::seconds(30)), 1);
  EXPECT_EQ(desktop.log(), "Brisvan agent started\nThis Windows agent was removed. Pair it again in Settings.\n");
  EXPECT_EQ(test::read_file(desktop.root / "run.out"), "");
  EXPECT_EQ(desktop.zenity.calls().size(), 0u) << "run shows no box";
  EXPECT_FALSE(platform::agent_is_running(desktop.default_state));
}

// The entries of a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted to be comparable with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// What killed writes left in the state folder and in the outbox goes when `run`
// starts, a link of that name as a link; nothing else is touched. Where a
// removal fails (the outbox mounted read-only in a mount namespace of the run's
// own), one line says so and the agent goes on.
TEST(RunCommandTest, StartRemovesWhatInterruptedWritesLeft) {
  for (bool read_only_outbox : {false, true}) {
    SCOPED_TRACE(read_only_outbox ? "read-only outbox" : "writable");
    // The writable round has already run in full by now, so a user other than root skips only the
    // second one.
    if (read_only_outbox && ::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    Desktop desktop;
    const auto state = desktop.default_state;
    const auto outbox = state / "outbox";
    std::filesystem::create_directories(outbox);
    std::filesystem::create_directories(desktop.root / "in");
    write_config(state, desktop.root / "in");
    test::write_file(desktop.root / "elsewhere", "target");
    // The names come from the platform's own generator because the clean-up recognises leftovers
    // by name.
    const std::string in_state = platform::random_temp_name();
    const std::string linked = platform::random_temp_name();
    const std::string in_outbox = platform::random_temp_name();
    test::write_file(state / in_state, "{\"site\":");
    test::write_file(outbox / in_outbox, "{\"id\":");
    // These two must survive: an ending of .tmp alone does not make a file a leftover.
    test::write_file(state / "notes.tmp", "kept");
    test::write_file(outbox / "readme.txt", "kept");
    // The target lies outside the state folder. A removal that followed the link would destroy it,
    // and the check on its content below would fail.
    std::filesystem::create_symlink(desktop.root / "elsewhere", state / linked);

    std::string program = BRISVAN_PROGRAM_PATH;
    std::vector<std::string> args = {"run"};
    if (read_only_outbox) {
      program = "/usr/bin/unshare";
      // In the shell script $0 is the outbox and $1 the program. The folder is bound onto itself
      // to become a mount, which can then be remounted read-only; this stops even root, unlike
      // permission bits. Private propagation keeps the mount out of the rest of the system, and
      // exec puts the agent in the shell's place, so the process watched below is the agent
      // itself.
      args = {"--mount", "--propagation", "private", "/bin/sh", "-c",
              "/bin/mount --bind \"$0\" \"$0\" && /bin/mount -o remount,bind,ro \"$0\" && exec \"$1\" run", outbox.string(),
              BRISVAN_PROGRAM_PATH};
    }
    test::BackgroundProgram agent(program, args, desktop.env, desktop.root / "run.out");
    const std::string failed_line = "Could not remove the leftover file \"" + (outbox / in_outbox).string() +
                                    "\": Read-only file system (os error 30)\n";
    ASSERT_TRUE(test::eventually(
        [&] {
          // symlink_status looks at the link itself, where a plain exists would follow it to its
          // target. In the read-only round the outbox file cannot go, so the logged failure marks
          // the end of the clean-up there.
          return !std::filesystem::exists(std::filesystem::symlink_status(state / linked)) &&
                 !std::filesystem::exists(state / in_state) &&
                 (read_only_outbox ? desktop.log().find(failed_line) != std::string::npos
                                   : !std::filesystem::exists(outbox / in_outbox));
        },
        std::chrono::seconds(30)))
        << desktop.log() << test::read_file(desktop.root / "run.out");
    EXPECT_EQ(test::read_file(desktop.root / "elsewhere"), "target");
    EXPECT_EQ(test::read_file(state / "notes.tmp"), "kept");
    EXPECT_EQ(test::read_file(outbox / "readme.txt"), "kept");
    EXPECT_TRUE(std::filesystem::exists(state / "agent.json"));
    const std::string log = desktop.log();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: the start line comes before any complaint.
    EXPECT_EQ(log.rfind("Brisvan agent started\n", 0), 0u) << log;
    if (read_only_outbox) {
      // The list is in sorted order, so this relies on the temporary name sorting before
      // "readme.txt".
      EXPECT_EQ(names_in(outbox), (std::vector<std::string>{in_outbox, "readme.txt"}));
      // The first and the last match being the same place means that the line was logged just
      // once.
      EXPECT_EQ(log.find("Could not remove"), log.rfind("Could not remove")) << log;
      // An empty result means still running after half a second: the failed removal did not stop
      // the agent.
      EXPECT_FALSE(agent.wait(std::chrono::milliseconds(500))) << "the agent ended";
    } else {
      EXPECT_EQ(names_in(outbox), (std::vector<std::string>{"readme.txt"}));
      EXPECT_EQ(log.find("Could not remove"), std::string::npos) << log;
    }
  }
}

TEST(QueueCommandTest, WritesAJobOnlyWhenPaired) {
  Desktop desktop;
  auto unpaired = desktop.run({"queue", "--to", DEVICE, "file.txt"});
  EXPECT_EQ(unpaired.status, 1);
  EXPECT_EQ(desktop.log(), "Pair this agent before sending\n");
  EXPECT_EQ(desktop.zenity.calls().size(), 0u);

  // An empty file is enough here: queue takes the presence of agent.json as being paired and does
  // not need its content.
  test::write_file(desktop.default_state / "agent.json", "");
  // file.txt is never created, so a job can be queued for a path that does not exist. The last
  // argument is the working folder, against which the relative name is resolved.
  auto queued = desktop.run({"queue", "--to", DEVICE, "file.txt", "/abs/folder"}, desktop.root.path());
  ASSERT_EQ(queued.status, 0) << desktop.log();
  auto names = platform::list_directory(desktop.default_state / "outbox");
  // Exactly one entry also shows that writing the job left no temporary file beside it.
  ASSERT_EQ(names.size(), 1u);
  auto job = records::read_job_file(desktop.default_state / "outbox" / names[0]);
  EXPECT_EQ(job.to.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(job.paths, (std::vector<std::filesystem::path>{desktop.root / "file.txt", "/abs/folder"}));
  EXPECT_FALSE(platform::agent_is_running(desktop.default_state)) << "queue starts no agent";
}

TEST(EnrollCommandTest, PairsWithTheTrimmedCodeAndStartsNothing) {
  Desktop desktop;
  test::ScriptedHttpServer service;
  service.set_reply("/api/enroll", {200, "{\"id\":\"0b4ff691-0000-4000-8000-000000000001\",\"token\":\"secret\"}"});
  // U+3000 and U+0085 are White_Space too.
  test::write_file(desktop.root / "code", "\xE3\x80\x80 00ff00ff00ff00ff\r\n\xC2\x85");
  const std::filesystem::path state = desktop.root / "state";
  // The site is given with a trailing slash, and the saved config must hold it without one.
  auto run = desktop.run({"--state", state.string(), "enroll", "--site", service.url() + "/", "--name", "Desk", "--save-to",
                          (desktop.root / "in").string(), "--code-file", (desktop.root / "code").string()});
  ASSERT_EQ(run.status, 0) << desktop.log(state);
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "{\"code\":\"00ff00ff00ff00ff\",\"name\":\"Desk\",\"kind\":\"windows\"}");
  auto config = records::read_config(state / "agent.json");
  EXPECT_EQ(config.site, service.url());
  EXPECT_EQ(config.receive, desktop.root / "in");
  EXPECT_EQ(desktop.zenity.calls().size(), 0u);
  EXPECT_FALSE(platform::agent_is_running(state));
  EXPECT_FALSE(std::filesystem::exists(state / "agent.log"));
}

TEST(EnrollCommandTest, AnUnreadableCodeFileIsLoggedNotShown) {
  Desktop desktop;
  auto missing = desktop.run({"enroll", "--site", "https://x.example", "--name", "n", "--save-to",
                              (desktop.root / "in").string(), "--code-file", (desktop.root / "none").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(desktop.log(), "No such file or directory (os error 2)\n");
  // The bytes FF and FE never occur in UTF-8, so the file can be read but is not text.
  test::write_file(desktop.root / "code", "\xFF\xFE");
  std::filesystem::remove(desktop.default_state / "agent.log");
  auto not_text = desktop.run({"enroll", "--site", "https://x.example", "--name", "n", "--save-to",
                               (desktop.root / "in").string(), "--code-file", (desktop.root / "code").string()});
  EXPECT_EQ(not_text.status, 1);
  EXPECT_EQ(desktop.log(), "stream did not contain valid UTF-8\n");
  EXPECT_EQ(desktop.zenity.calls().size(), 0u);
  // The save folder was never made by the test, so its absence shows that both runs stopped at the
  // code file.
  EXPECT_FALSE(std::filesystem::exists(desktop.root / "in")) << "nothing reached pairing";
}

TEST(EntryTest, TheStateFolderComesFromTheEnvironmentOrTheCommandLine) {
  Desktop desktop;
  // An empty LOCALAPPDATA counts as unset, so HOME is the base.
  desktop.env["LOCALAPPDATA"] = "";
  EXPECT_EQ(desktop.run({"run"}).status, 1);
  EXPECT_TRUE(desktop.log().starts_with("Pair this agent before starting it")) << desktop.log();

  // Once set, LOCALAPPDATA wins over HOME, and the log appears under the new base.
  desktop.env["LOCALAPPDATA"] = (desktop.root / "local").string();
  EXPECT_EQ(desktop.run({"run"}).status, 1);
  EXPECT_TRUE(desktop.log(desktop.root / "local" / "BrisvanAgent").starts_with("Pair this agent"));

  // The option also works after the command, and a relative folder is resolved against the working
  // folder.
  EXPECT_EQ(desktop.run({"run", "--state", "relative"}, desktop.root.path()).status, 1);
  EXPECT_TRUE(desktop.log(desktop.root / "relative").starts_with("Pair this agent"));

  // A URL action always takes the default folder.
  EXPECT_EQ(desktop.run({"brisvan://", "--state", (desktop.root / "ignored").string()}).status, 1);
  // This folder's log already holds the line of the earlier run and is appended to, so the text up
  // to the first line end is cut off before comparing.
  EXPECT_EQ(desktop.log(desktop.root / "local" / "BrisvanAgent").substr(desktop.log(desktop.root / "local" / "BrisvanAgent").find('\n') + 1),
            "Invalid Brisvan action\n");
  EXPECT_FALSE(std::filesystem::exists(desktop.root / "ignored"));
}

TEST(EntryTest, AStateFolderThatCannotBeMadeEndsWithStatusOne) {
  Desktop desktop;
  // A plain file stands where the state folder should be, so making the folder fails with "File
  // exists".
  test::write_file(desktop.root / "file", "");
  for (const auto& args : {std::vector<std::string>{"--state", (desktop.root / "file").string(), "run"},
                           {"--state", (desktop.root / "file").string()}}) {
    auto run = desktop.run(args);
    EXPECT_EQ(run.status, 1);
    // The log lives in the state folder, which does not exist here, so this error goes to standard
    // error instead.
    EXPECT_EQ(run.err, "Could not create application state: File exists (os error 17)\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(desktop.zenity.calls().size(), 0u);
}

}  // namespace
}  // namespace brisvan::agent
#endif
