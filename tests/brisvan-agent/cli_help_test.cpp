/*
 * Compares the generated command-line help, character for character, with literal text. One
 * definition from build_cli feeds each call: a null subcommand gives the program's own page, a
 * pointer from find_subcommand gives that subcommand's page, and the help command and version line
 * have functions of their own. Renaming, adding or reordering an option therefore means editing
 * the literals here too.
 */
#include "brisvan-agent/cli_help.hpp"

#include <gtest/gtest.h>

namespace {

using namespace brisvan::agent;

// The texts a user reads: names and value names only, the parser's own words for
// help and version, columns aligned without trailing blanks.
TEST(CliHelp, Texts) {
  const CommandDef cli = build_cli();
  EXPECT_EQ(help_text(cli, nullptr),
            "Usage: brisvan [OPTIONS] [COMMAND]\n"
            "\n"
            "Commands:\n"
            "  install\n"
            "  run\n"
            "  enroll\n"
            "  queue\n"
            "  help     Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "      --state <STATE>\n"
            "  -h, --help           Print help\n"
            "  -V, --version        Print version\n");
  // The state option appears on subcommand pages as well as on the top page, while the version
  // option stays on the top page.
  EXPECT_EQ(help_text(cli, cli.find_subcommand("install")),
            "Usage: brisvan install [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --state <STATE>\n"
            "  -h, --help           Print help\n");
  // Required options are spelled out in the usage line; --state is covered by [OPTIONS]. The
  // widest entry sets the description column: "--code-file <CODE_FILE>" ends at 29 characters, so
  // descriptions start after 31, against 21 and 23 where --state is widest.
  EXPECT_EQ(help_text(cli, cli.find_subcommand("enroll")),
            "Usage: brisvan enroll [OPTIONS] --site <SITE> --name <NAME> --save-to <SAVE_TO> --code-file "
            "<CODE_FILE>\n"
            "\n"
            "Options:\n"
            "      --site <SITE>\n"
            "      --name <NAME>\n"
            "      --save-to <SAVE_TO>\n"
            "      --code-file <CODE_FILE>\n"
            "      --state <STATE>\n"
            "  -h, --help                   Print help\n");
  EXPECT_EQ(help_text(cli, cli.find_subcommand("queue")),
            "Usage: brisvan queue [OPTIONS] --to <TO> <PATHS>...\n"
            "\n"
            "Arguments:\n"
            "  <PATHS>...\n"
            "\n"
            "Options:\n"
            "      --to <TO>\n"
            "      --state <STATE>\n"
            "  -h, --help           Print help\n");
  EXPECT_EQ(help_command_help_text(cli),
            "Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Usage: brisvan help [COMMAND]\n"
            "\n"
            "Arguments:\n"
            "  [COMMAND]  Print help for the subcommand\n");
  EXPECT_EQ(version_text(cli), "brisvan 0.1.0\n");
}

}  // namespace
