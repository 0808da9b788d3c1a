// install run as the real program, against a desktop of stand-ins.
#ifndef _WIN32
#include "brisvan-agent/install.hpp"

#include <gtest/gtest.h>

#include <future>

#include "brisvan-agent/firewall_rules.hpp"
#include "desktop.hpp"

namespace brisvan::agent {
namespace {

using test::Desktop;

// Every file that install writes or registers, by name.
std::map<std::string, std::string> installed_files(const Desktop& desktop, const std::filesystem::path& state) {
  // The keys are full paths, so comparing two of these maps checks both where the files are and
  // what they hold.
  std::map<std::string, std::string> files;
  for (const auto& path : {state / "Brisvan.exe", state / "site.txt", desktop.home / ".local/share/applications/brisvan.desktop",
                           desktop.home / ".config/mimeapps.list", desktop.home / ".config/autostart/BrisvanAgent.desktop"}) {
    files[path.string()] = test::read_file(path);
  }
  return files;
}

// Installs three times on one desktop: from the built program without a subcommand, from it with
// install, and from the installed copy. The map taken after the first run is what both later runs
// must reproduce, and each run must add one browser call.
TEST(InstallTest, InstallsRegistersOpensTheSiteAndAgainGivesTheSame) {
  Desktop desktop;
  // No subcommand is install.
  auto first = desktop.run({});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out + first.err, "");
  const std::filesystem::path target = desktop.default_state / "Brisvan.exe";
  auto files = installed_files(desktop, desktop.default_state);
  // The installed file must equal the running program byte for byte.
  EXPECT_EQ(files[target.string()], test::read_file(BRISVAN_PROGRAM_PATH));
  // The desktop entries below start this copy directly, so copying the bytes without the execute
  // bit would not be enough.
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  EXPECT_EQ(files[(desktop.default_state / "site.txt").string()], "https://brisvan.example");
  EXPECT_EQ(files[(desktop.home / ".local/share/applications/brisvan.desktop").string()],
            "[Desktop Entry]\nType=Application\nName=URL:Brisvan\nExec=\"" + target.string() +
                "\" %u\nMimeType=x-scheme-handler/brisvan;\nNoDisplay=true\n");
  EXPECT_EQ(files[(desktop.home / ".config/mimeapps.list").string()],
            "[Default Applications]\nx-scheme-handler/brisvan=brisvan.desktop\n");
  EXPECT_EQ(files[(desktop.home / ".config/autostart/BrisvanAgent.desktop").string()],
            "[Desktop Entry]\nType=Application\nName=BrisvanAgent\nExec=\"" + target.string() + "\" run\n");
  // The rules are checked for the installed copy and found in place: no question.
  auto checks = desktop.powershell.calls();
  // One call means only the check ran; applying the rules would have needed a second, elevated
  // call.
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(test::powershell_script(checks[0]), local_network_command(target, true));
  EXPECT_EQ(desktop.zenity.calls().size(), 0u);
  EXPECT_EQ(desktop.xdg_open.calls(), (std::vector<std::vector<std::string>>{{"https://brisvan.example"}}));
  EXPECT_FALSE(std::filesystem::exists(desktop.default_state / "agent.log"));

  // A different site is put in place first, so the map comparison below proves that install
  // overwrites an existing site.txt and does not keep it.
  test::write_file(desktop.default_state / "site.txt", "https://elsewhere.example");
  auto second = desktop.run({"install"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(installed_files(desktop, desktop.default_state), files);
  EXPECT_EQ(desktop.xdg_open.calls().size(), 2u);

  // Run from the installed copy, install skips the copy and does the rest.
  std::filesystem::remove(desktop.default_state / "site.txt");
  // Starting the target itself makes source and destination the same file. Since site.txt was just
  // removed, equal maps show that skipping the copy does not skip the writes after it.
  auto from_copy = test::run_program(target, {"install"}, desktop.env);
  ASSERT_EQ(from_copy.status, 0) << from_copy.err;
  EXPECT_EQ(installed_files(desktop, desktop.default_state), files);
  EXPECT_EQ(desktop.xdg_open.calls().size(), 3u);
}

TEST(InstallTest, AnotherStateFolderIsPassedToTheAgentsItStartsAndRegisters) {
  Desktop desktop;
  const std::filesystem::path state = desktop.root / "other state";
  desktop.agent_states.push_back(state);
  // Paired (as far as install can tell): install starts the agent, whose start then fails on this state folder.
  test::write_file(state / "agent.json", "not a configuration");
  // A relative folder, given from another current folder: every entry holds it absolute.
  auto run = desktop.run({"--state", "other state", "install"}, desktop.root.path());
  // Install succeeds although the agent it starts cannot use its configuration: that agent's
  // failure does not become install's status.
  ASSERT_EQ(run.status, 0) << run.err;
  const std::filesystem::path target = state / "Brisvan.exe";
  // The sign-in entry must carry the folder, or the agent would start on the default one. Both
  // paths are quoted because "other state" contains a space.
  EXPECT_EQ(test::read_file(desktop.home / ".config/autostart/BrisvanAgent.desktop"),
            "[Desktop Entry]\nType=Application\nName=BrisvanAgent\nExec=\"" + target.string() + "\" --state \"" +
                state.string() + "\" run\n");
  // The link handler entry names only the program and %u; the state folder is not part of it.
  EXPECT_NE(test::read_file(desktop.home / ".local/share/applications/brisvan.desktop")
                .find("\nExec=\"" + target.string() + "\" %u\n"),
            std::string::npos);
  // The agent is a separate process that may still be starting when install returns, so its log is
  // polled.
  EXPECT_TRUE(test::eventually([&] { return desktop.log(state).starts_with("Pair this agent before starting it: "); }))
      << desktop.log(state);
  EXPECT_FALSE(std::filesystem::exists(desktop.default_state));
}

// Each row gets a fresh desktop and plays one course of check, question and elevated start.
// Whatever happens there, install must end with status 0 and open the site once.
TEST(InstallTest, LocalNetworkRulesAskOnlyWhenMissingAndProblemsAreOnlyLogged) {
  struct Row {
    const char* name;
    // Zero means the rules are in place, which skips the question and the elevated start.
    int check_exit;
    std::optional<int> answer;  // zenity's exit status: 0 is Yes
    // Matters only when the answer is Yes, because otherwise there is no second call.
    int elevated_exit;
    // The whole expected log; empty where nothing went wrong, which includes a user who declines.
    std::string log;
  };
  const Row rows[] = {
      {"rules in place", 0, std::nullopt, 0, ""},
      {"user says no", 1, 1, 0, ""},
      {"elevated and applied", 1, 0, 0, ""},
      {"elevation refused", 1, 0, 1, "Local network permission: Windows did not enable local network access\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Desktop desktop;
    // The first call is the check, the second the elevated start.
    desktop.powershell.set_extra("[ \"$(wc -l < \"$0.args\")\" -eq 1 ] && exit " + std::to_string(row.check_exit));
    // The extra shell line ends the first call before this code is reached, so it applies to the
    // second call. In the last row the check exits with 1, the user says Yes, and the elevated
    // start exits with 1.
    desktop.powershell.set_exit_code(row.elevated_exit);
    if (row.answer) desktop.zenity.set_exit_code(*row.answer);
    auto run = desktop.run({"install"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::filesystem::path target = desktop.default_state / "Brisvan.exe";
    auto calls = desktop.powershell.calls();
    // An empty optional does not equal 0, so the row without a question expects one call, as does
    // the row answering 1; the two rows answering 0 expect two.
    ASSERT_EQ(calls.size(), row.answer == 0 ? 2u : 1u);
    EXPECT_EQ(test::powershell_script(calls[0]), local_network_command(target, true));
    if (calls.size() == 2) {
      EXPECT_EQ(test::powershell_script(calls[1]), elevation_script(target));
    }
    // Stays empty when no answer is set, so the comparison below also proves that no dialog
    // appeared.
    std::vector<std::vector<std::string>> questions;
    if (row.answer) {
      questions.push_back(test::message_box_call(
          "question", "Brisvan local network",
          "Allow direct transfers on your local networks? Windows will ask for permission."));
    }
    EXPECT_EQ(desktop.zenity.calls(), questions);
    EXPECT_EQ(desktop.log(), row.log);
    EXPECT_EQ(desktop.xdg_open.calls().size(), 1u);
  }

  // Without SystemRoot in its environment the program cannot find the Windows directory. That too
  // is logged and leaves the status at 0.
  Desktop without_windows;
  without_windows.env.erase("SystemRoot");
  auto run = without_windows.run({"install"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(without_windows.log(), "Local network permission: Windows directory is unavailable\n");
}

// Unlike a problem with the network rules, a browser that fails to open makes install fail. The
// log gets the message followed by its cause, the dialog only the message.
TEST(InstallTest, FailuresAreLoggedWholeAndShownOutermost) {
  Desktop desktop;
  desktop.xdg_open.set_exit_code(3);
  auto run = desktop.run({"install"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(desktop.log().starts_with("Could not open Brisvan in the browser: ")) << desktop.log();
  // The first newline must be the last character. An empty log would also satisfy this, as both
  // sides would be npos, so the check before it is needed.
  EXPECT_EQ(desktop.log().find('\n'), desktop.log().size() - 1) << "one line";
  EXPECT_EQ(desktop.zenity.calls(), (std::vector<std::vector<std::string>>{test::message_box_call(
                                        "error", "Brisvan", "Could not open Brisvan in the browser")}));
}

// Linux refuses to write to an executable that is running. The test keeps the installed copy alive
// in its browser step, attempts an update from the built program, and then lets the copy finish.
TEST(InstallTest, ARunningInstalledCopyRefusesTheUpdate) {
  Desktop desktop;
  ASSERT_EQ(desktop.run({"install"}).status, 0);
  const std::filesystem::path target = desktop.default_state / "Brisvan.exe";
  // The installed copy installs again and waits in the browser step until released.
  desktop.xdg_open.set_extra("[ -f \"$0.release\" ] || { : > \"$0.waiting\"; while [ ! -f \"$0.release\" ]; do sleep 0.02; done; }");
  // run_program returns only when the program has ended, so the waiting copy needs its own thread.
  // The lambda refers to target and desktop, which must outlive it.
  auto running = std::async(std::launch::async, [&] { return test::run_program(target, {"install"}, desktop.env); });
  // The marker file proves that the copy is running; an update tried earlier could find the file
  // free and succeed.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(desktop.xdg_open.path().string() + ".waiting"); }));
  // The waiting copy is already past writing these two files. Removing them now means that finding
  // either one later would show that the refused update had carried on.
  std::filesystem::remove(desktop.default_state / "site.txt");
  std::filesystem::remove(desktop.home / ".config/autostart/BrisvanAgent.desktop");

  auto update = desktop.run({"install"});
  // Releasing comes before the checks and before get(), which would otherwise wait forever on the
  // shell loop.
  test::write_file(desktop.xdg_open.path().string() + ".release", "");
  EXPECT_EQ(running.get().status, 0);
  EXPECT_EQ(update.status, 1);
  const std::string message = "Could not install Brisvan. Close any running copy before updating.";
  // Error 26 is ETXTBSY on Linux. The system's reason appears in the log but not in the dialog.
  EXPECT_EQ(desktop.log(), message + ": Text file busy (os error 26)\n");
  EXPECT_EQ(desktop.zenity.calls(), (std::vector<std::vector<std::string>>{test::message_box_call("error", "Brisvan", message)}));
  EXPECT_FALSE(std::filesystem::exists(desktop.default_state / "site.txt"));
  EXPECT_FALSE(std::filesystem::exists(desktop.home / ".config/autostart/BrisvanAgent.desktop"));
  // The refused update must leave the installed program whole, neither emptied nor partly written.
  EXPECT_EQ(test::read_file(target), test::read_file(BRISVAN_PROGRAM_PATH));
}

}  // namespace
}  // namespace brisvan::agent
#endif
