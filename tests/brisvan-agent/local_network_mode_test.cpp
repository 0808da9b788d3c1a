/*
 * Drives the local network mode with scripted PowerShell outcomes, so order, exit codes and failed
 * starts are tested without a shell. A test fills a RecordingPowerShell, passes the function from
 * run() to the code, and compares the result or error and, in most tests, the recorded scripts.
 * That function points back to its object, which must outlive it.
 */
#include "brisvan-agent/local_network_mode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>

#include "args.hpp"
#include "brisvan-agent/firewall_rules.hpp"
#include "support/files.hpp"

namespace {

using namespace brisvan::agent;
namespace fs = std::filesystem;

const fs::path PROGRAM = brisvan::test::os("C:\\Users\\O'Brien\\Brisvan.exe");

// Plays back one outcome per PowerShell run: an exit code, or -1 for a run that
// cannot be started. Records the scripts it was given.
struct RecordingPowerShell {
  // Signed 64 bits keep -1 apart from the exit code 0xFFFFFFFF. Each expected run needs an entry,
  // since front() on an empty deque is undefined; spare entries do no harm.
  std::deque<std::int64_t> outcomes;
  std::vector<std::string> scripts;

  RunPowerShell run() {
    return [this](const std::string& script) -> std::uint32_t {
      // Recorded before the possible throw, so a run that cannot be started still counts as
      // attempted.
      scripts.push_back(script);
      std::int64_t outcome = outcomes.front();
      outcomes.pop_front();
      if (outcome < 0) throw brisvan::Error("PowerShell could not be started");
      return static_cast<std::uint32_t>(outcome);
    };
  }
};

TEST(LocalNetworkMode, AppliesThenChecksAndEndsWithTheStatus) {
  const std::string apply = local_network_command(PROGRAM, false);
  const std::string check = local_network_command(PROGRAM, true);
  struct Row {
    std::deque<std::int64_t> outcomes;
    int status;
    std::vector<std::string> scripts;
  };
  const Row rows[] = {
      {{0, 0}, 0, {apply, check}},
      {{0, 1}, 1, {apply, check}},
      // A failed apply is not followed by a check.
      {{1, 0}, 1, {apply}},
      {{0xFFFFFFFF}, 1, {apply}},
      {{-1}, 1, {apply}},
      {{0, -1}, 1, {apply, check}},
  };
  for (const auto& row : rows) {
    RecordingPowerShell powershell{row.outcomes, {}};
    EXPECT_EQ(run_local_network_mode([] { return PROGRAM; }, powershell.run()), row.status);
    EXPECT_EQ(powershell.scripts, row.scripts);
  }
}

// The path is needed to build the scripts, so failing to get it gives status 1 before PowerShell
// is used.
TEST(LocalNetworkMode, NoProgramPathRunsNothing) {
  RecordingPowerShell powershell{{0, 0}, {}};
  auto no_path = []() -> fs::path { throw brisvan::Error("The module file name is unavailable"); };
  EXPECT_EQ(run_local_network_mode(no_path, powershell.run()), 1);
  EXPECT_TRUE(powershell.scripts.empty());
}

// {2} fails while applying, {0, 1} applies but fails the check; both give the same error.
TEST(LocalNetworkMode, NonZeroExitMeansTheRulesAreNotActive) {
  for (std::deque<std::int64_t> outcomes : {std::deque<std::int64_t>{2}, std::deque<std::int64_t>{0, 1}}) {
    RecordingPowerShell powershell{outcomes, {}};
    EXPECT_EQ(brisvan::test::error_of([&] { enable_local_network([] { return PROGRAM; }, powershell.run()); }),
              "The local network rules are not active");
  }
}

}  // namespace
