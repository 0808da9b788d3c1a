/*
 * Checks how a command line becomes either Options or a CliExit, the two results parse_options can
 * hold. One table lists accepted lines with their options, one lists refused lines with status 2
 * and the full error text, and one lists help and version requests with status 0. Each loop first
 * asserts which result it got and then compares it whole, so a change in wording, status or one
 * field fails the row.
 */
#include "brisvan-agent/options.hpp"

#include <gtest/gtest.h>

#include "args.hpp"
#include "brisvan-agent/cli_help.hpp"

namespace {

using namespace brisvan::agent;
using brisvan::test::not_unicode;
using brisvan::test::os;
using brisvan::test::program_args;
namespace fs = std::filesystem;

// The hyphenated lower-case form. The other accepted spellings in the first table must parse to
// the same UA_ID.
const std::string UA = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// Must stay below UA: objects at namespace scope in one file are initialized in the order they are
// written.
const brisvan::Uuid UA_ID = brisvan::parse_uuid(UA);

// Builds the full error text: message, blank line, usage, blank line, hint. A message may itself
// span lines, as the lists of missing arguments do.
std::string usage_error(const std::string& message, const std::string& usage) {
  return "error: " + message + "\n\nUsage: " + usage + "\n\nFor more information, try '--help'.\n";
}

TEST(Options, AcceptedCommandLines) {
  struct Row {
    std::vector<OsString> args;
    Options expected;
  };
  const AgentCommand run{AgentCommand::Run{}};
  const AgentCommand enroll{AgentCommand::Enroll{"https://brisvan.example", "Study PC", "/in", "code.txt"}};
  // The queue rows share one recipient and differ in their paths, whose order must be kept.
  auto queue = [&](std::vector<fs::path> paths) { return AgentCommand{AgentCommand::Queue{UA_ID, std::move(paths)}}; };
  // --state may stand before or after the subcommand, and among the paths of queue. Paths need not
  // be Unicode. An empty --site or --name is accepted here, whereas an empty --state is refused in
  // the next test. The identifier may be upper case, in braces, prefixed with urn:uuid: or without
  // hyphens. A lone "-" is a path, and the first "--" ends the options: in "- -- -x --state --"
  // the paths are "-", "-x", "--state" and the second "--".
  const Row rows[] = {
      {program_args({}), {}},
      {program_args({os("--state"), os("D")}), {fs::path("D"), std::nullopt}},
      {program_args({os("--state=rel/D")}), {fs::path("rel/D"), std::nullopt}},
      {program_args({os("install")}), {std::nullopt, AgentCommand{AgentCommand::Install{}}}},
      {program_args({os("--state"), os("D"), os("run")}), {fs::path("D"), run}},
      {program_args({os("run"), os("--state"), os("D")}), {fs::path("D"), run}},
      {program_args({os("--state"), not_unicode()}), {fs::path(not_unicode()), std::nullopt}},
      {program_args({os("enroll"), os("--site"), os("https://brisvan.example"), os("--name"), os("Study PC"),
                     os("--save-to"), os("/in"), os("--code-file"), os("code.txt")}),
       {std::nullopt, enroll}},
      {program_args({os("enroll"), os("--code-file=code.txt"), os("--state"), os("S"), os("--save-to"), os("/in"),
                     os("--name"), os("Study PC"), os("--site=https://brisvan.example")}),
       {fs::path("S"), enroll}},
      {program_args({os("enroll"), os("--site"), os(""), os("--name="), os("--save-to"), os("/in"),
                     os("--code-file"), os("c")}),
       {std::nullopt, AgentCommand{AgentCommand::Enroll{"", "", "/in", "c"}}}},
      {program_args({os("queue"), os("--to"), os(UA), os("b"), os("a")}), {std::nullopt, queue({"b", "a"})}},
      {program_args({os("queue"), os("--to"), os("67E55044-10B1-426F-9247-BB680E5FE0C8"), os("a")}),
       {std::nullopt, queue({"a"})}},
      {program_args({os("queue"), os("--to"), os("{" + UA + "}"), os("a")}), {std::nullopt, queue({"a"})}},
      {program_args({os("queue"), os("--to"), os("urn:uuid:" + UA), os("a")}), {std::nullopt, queue({"a"})}},
      {program_args({os("queue"), os("--to"), os("67e5504410b1426f9247bb680e5fe0c8"), os("a")}),
       {std::nullopt, queue({"a"})}},
      {program_args({os("queue"), os("a"), os("--to=" + UA), os("b"), os("--state"), os("S"), os("c")}),
       {fs::path("S"), queue({"a", "b", "c"})}},
      {program_args({os("queue"), os("--to"), os(UA), os("-"), os("--"), os("-x"), os("--state"), os("--")}),
       {std::nullopt, queue({"-", "-x", "--state", "--"})}},
      {program_args({os("queue"), os("--to"), os(UA), not_unicode()}),
       {std::nullopt, queue({fs::path(not_unicode())})}},
  };
  for (const auto& row : rows) {
    auto parsed = parse_options(row.args);
    // This has to be an ASSERT, since std::get below throws on the wrong alternative. The std::get
    // in the message is evaluated only when the check fails, when the result does hold a CliExit.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed))
        << row.args.size() << " args: " << std::get<CliExit>(parsed).text;
    EXPECT_EQ(std::get<Options>(parsed), row.expected) << lossy_utf8_of(row.args.back());
  }
}

TEST(Options, UsageErrorsEndWithStatusTwoAndTheParsersMessage) {
  // The expected usage line follows the subcommand reached when the error was found, so the same
  // mistake shows TOP before a subcommand and that subcommand's own usage after it.
  const std::string TOP = "brisvan [OPTIONS] [COMMAND]";
  const std::string ENROLL =
      "brisvan enroll [OPTIONS] --site <SITE> --name <NAME> --save-to <SAVE_TO> --code-file <CODE_FILE>";
  const std::string QUEUE = "brisvan queue [OPTIONS] --to <TO> <PATHS>...";
  // --state counts across the whole line: once before run and once after it is a repetition,
  // reported with the usage of run.
  const std::string REPEATED_STATE = "the argument '--state <STATE>' cannot be used multiple times";
  const std::string STATE_VALUE = "a value is required for '--state <STATE>' but none was supplied";
  // Takes plain text for convenience; the row with a value that is not Unicode has to call
  // program_args directly.
  auto enroll_with = [](std::vector<std::string> options) {
    std::vector<OsString> args = program_args({os("enroll")});
    for (const auto& option : options) args.push_back(os(option));
    return args;
  };
  struct Row {
    std::vector<OsString> args;
    std::string message;
    std::string usage;
  };
  // Parsing stops at the first problem, so "--bogus --help" is an error and not a request for
  // help. An option does not take a following option as its value: "--state --help" lacks a value.
  // After "--", install is an ordinary argument and no longer a subcommand. Names are
  // case-sensitive, and -V is known only before a subcommand. Missing arguments are listed
  // together in the order of the usage line, leaving out those given. Positions in an identifier
  // count from one: the z is the last of 36 characters, so it is found at 36.
  const Row rows[] = {
      {program_args({os("bogus")}), "unrecognized subcommand 'bogus'", TOP},
      {program_args({os("enable-local-network"), os("x")}), "unrecognized subcommand 'enable-local-network'", TOP},
      {program_args({os("Run")}), "unrecognized subcommand 'Run'", TOP},
      {program_args({os("--"), os("install")}), "unexpected argument 'install' found", TOP},
      {program_args({os("install"), os("x")}), "unexpected argument 'x' found", "brisvan install [OPTIONS]"},
      {program_args({os("run"), not_unicode()}), "unexpected argument 'a\xEF\xBF\xBD' found", "brisvan run [OPTIONS]"},
      {program_args({os("-s"), os("D")}), "unexpected argument '-s' found", TOP},
      {program_args({os("--State"), os("D")}), "unexpected argument '--State' found", TOP},
      {program_args({os("--site"), os("x")}), "unexpected argument '--site' found", TOP},
      {program_args({os("run"), os("-V")}), "unexpected argument '-V' found", "brisvan run [OPTIONS]"},
      {program_args({os("run"), os("--version")}), "unexpected argument '--version' found", "brisvan run [OPTIONS]"},
      {program_args({os("--version=1")}), "unexpected value '1' for '--version' found; no more were expected", TOP},
      {program_args({os("--state")}), STATE_VALUE, TOP},
      {program_args({os("--state"), os("--help")}), STATE_VALUE, TOP},
      {program_args({os("--state=")}), STATE_VALUE, TOP},
      {program_args({os("run"), os("--state"), os("")}), STATE_VALUE, "brisvan run [OPTIONS]"},
      {program_args({os("--state"), os("a"), os("--state"), os("b")}), REPEATED_STATE, TOP},
      {program_args({os("--state"), os("a"), os("run"), os("--state=b")}), REPEATED_STATE, "brisvan run [OPTIONS]"},
      {program_args({os("--bogus"), os("--help")}), "unexpected argument '--bogus' found", TOP},
      {program_args({os("help"), os("bogus")}), "unrecognized subcommand 'bogus'", "brisvan help [COMMAND]"},
      {program_args({os("help"), os("run"), os("x")}), "unexpected argument 'x' found", "brisvan help [COMMAND]"},
      {enroll_with({}),
       "the following required arguments were not provided:\n  --site <SITE>\n  --name <NAME>\n"
       "  --save-to <SAVE_TO>\n  --code-file <CODE_FILE>",
       ENROLL},
      {enroll_with({"--site", "s", "--name", "n", "--save-to", "r"}),
       "the following required arguments were not provided:\n  --code-file <CODE_FILE>", ENROLL},
      {enroll_with({"--site", "s", "--site", "t", "--name", "n", "--save-to", "r", "--code-file", "c"}),
       "the argument '--site <SITE>' cannot be used multiple times", ENROLL},
      {enroll_with({"--site", "s", "--name"}), "a value is required for '--name <NAME>' but none was supplied",
       ENROLL},
      {enroll_with({"--site", "s", "--to", "x"}), "unexpected argument '--to' found", ENROLL},
      {enroll_with({"--site", "s", "extra"}), "unexpected argument 'extra' found", ENROLL},
      {program_args({os("enroll"), os("--name"), not_unicode()}),
       "invalid UTF-8 was detected in one or more arguments", ENROLL},
      {program_args({os("queue"), os("--to"), os(UA)}),
       "the following required arguments were not provided:\n  <PATHS>...", QUEUE},
      {program_args({os("queue"), os("a")}), "the following required arguments were not provided:\n  --to <TO>",
       QUEUE},
      {program_args({os("queue"), os("--to"), os("nope"), os("a")}),
       "invalid value 'nope' for '--to <TO>': invalid length: found 4", QUEUE},
      {program_args({os("queue"), os("--to"), os("67e55044-10b1-426f-9247-bb680e5fe0cz"), os("a")}),
       "invalid value '67e55044-10b1-426f-9247-bb680e5fe0cz' for '--to <TO>': invalid character: found `z` at 36",
       QUEUE},
      {program_args({os("queue"), os("--to"), not_unicode(), os("a")}),
       "invalid UTF-8 was detected in one or more arguments", QUEUE},
      {program_args({os("queue"), os("--to"), os(UA), os("--to"), os(UA), os("a")}),
       "the argument '--to <TO>' cannot be used multiple times", QUEUE},
      {program_args({os("queue"), os("--to"), os(UA), os("-x")}), "unexpected argument '-x' found", QUEUE},
      {program_args({os("queue"), os("--to"), os(UA), os("")}),
       "a value is required for '<PATHS>...' but none was supplied", QUEUE},
  };
  for (const auto& row : rows) {
    auto parsed = parse_options(row.args);
    ASSERT_TRUE(std::holds_alternative<CliExit>(parsed)) << row.message;
    // Compares status and text together, including the usage and the closing hint.
    EXPECT_EQ(std::get<CliExit>(parsed), (CliExit{2, usage_error(row.message, row.usage)}));
  }
}

TEST(Options, HelpAndVersionEndWithStatusZero) {
  const std::string version = "brisvan 0.1.0\n";
  // A null subcommand selects the top-level help. These expected texts come from the same builders
  // as the program's, so the rows test which text is chosen, not its wording.
  const std::string top = help_text(build_cli(), nullptr);
  // Should build_cli return a temporary, it lives until the end of this statement, so the pointer
  // is good for the call but must not be stored.
  const std::string enroll = help_text(build_cli(), build_cli().find_subcommand("enroll"));
  const std::string queue = help_text(build_cli(), build_cli().find_subcommand("queue"));
  const std::string help = help_command_help_text(build_cli());
  struct Row {
    std::vector<OsString> args;
    // Refers to one of the strings above, which must therefore outlive the table.
    const std::string& text;
  };
  // Help wins over what comes after it and over arguments still missing: "-h --bogus" does not
  // reach the unknown option, and "queue a --help" does not complain about --to. "help enroll"
  // gives the same text as "enroll --help", while "help help" describes the help command itself
  // and differs from plain "help".
  const Row rows[] = {
      {program_args({os("--version")}), version},
      {program_args({os("-V")}), version},
      {program_args({os("--state"), os("D"), os("--version")}), version},
      {program_args({os("--help")}), top},
      {program_args({os("-h"), os("--bogus")}), top},
      {program_args({os("help")}), top},
      {program_args({os("enroll"), os("--help")}), enroll},
      {program_args({os("enroll"), os("--site"), os("s"), os("-h")}), enroll},
      {program_args({os("help"), os("enroll")}), enroll},
      {program_args({os("help"), os("help")}), help},
      {program_args({os("--state"), os("D"), os("queue"), os("a"), os("--help")}), queue},
  };
  for (const auto& row : rows) {
    auto parsed = parse_options(row.args);
    ASSERT_TRUE(std::holds_alternative<CliExit>(parsed)) << lossy_utf8_of(row.args.back());
    EXPECT_EQ(std::get<CliExit>(parsed), (CliExit{0, row.text})) << lossy_utf8_of(row.args.back());
  }
}

}  // namespace
