#pragma once

#include <string>
#include <string_view>

#include "brisvan-agent/cli.hpp"

namespace brisvan::agent {

// The parser's own texts. sub is a subcommand of cli, or nullptr for the top level.

// "--state <STATE>" for an option, "<PATHS>..." for the positional list.
std::string display_name(const ArgDef& arg);
// "brisvan enroll [OPTIONS] --site <SITE> ..." without the "Usage: " in front.
std::string usage_line(const CommandDef& cli, const CommandDef* sub);
// The usage line of the help subcommand.
std::string help_usage_line(const CommandDef& cli);

std::string help_text(const CommandDef& cli, const CommandDef* sub);
std::string help_command_help_text(const CommandDef& cli);
// "brisvan 0.1.0" and a line end.
std::string version_text(const CommandDef& cli);
// "error: <message>", the usage line and a pointer to the help.
std::string usage_error_text(std::string_view message, std::string_view usage);

}  // namespace brisvan::agent
