/*
 * Runs choose_entry_mode over one table of argument lists and compares the mode it picks with the
 * expected one. Nothing is started: the decision rests on the arguments alone. Most rows are near
 * misses that must fall back to the command line.
 */
#include "brisvan-agent/entry_mode.hpp"

#include <gtest/gtest.h>

#include "args.hpp"

namespace {

using namespace brisvan::agent;
using brisvan::test::not_unicode;
using brisvan::test::os;
using brisvan::test::program_args;

TEST(EntryMode, ChosenFromTheArgumentsAlone) {
  struct Row {
    std::vector<OsString> args;
    EntryMode mode;
  };
  const Row rows[] = {
      {program_args({}), EntryMode::CommandLine},
      {program_args({os("enable-local-network")}), EntryMode::LocalNetwork},
      {program_args({os("enable-local-network"), os("x")}), EntryMode::CommandLine},
      {program_args({os("Enable-Local-Network")}), EntryMode::CommandLine},
      {program_args({os("enable-local-network ")}), EntryMode::CommandLine},
      {program_args({os("run"), os("enable-local-network")}), EntryMode::CommandLine},
      {program_args({os("brisvan://")}), EntryMode::UrlAction},
      {program_args({os("brisvan://pair/0123456789abcdef"), os("--state"), os("S")}), EntryMode::UrlAction},
      {program_args({os("brisvan:/pair/0123456789abcdef")}), EntryMode::CommandLine},
      {program_args({os("BRISVAN://pair/0123456789abcdef")}), EntryMode::CommandLine},
      {program_args({os("brisvan:/")}), EntryMode::CommandLine},
      {program_args({os("--state"), os("brisvan://x")}), EntryMode::CommandLine},
      {program_args({os("brisvan://x/") + not_unicode()}), EntryMode::CommandLine},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(choose_entry_mode(row.args), row.mode) << lossy_utf8_of(row.args.back());
  }
}

}  // namespace
