/*
 * Turns the process arguments into values by id, or into a text and status that end the run.
 * Parser makes one pass from left to right: the first plain word picks the subcommand, which from
 * then on decides which options are known and which usage line goes with an error. Help, version
 * and errors all leave by throwing Stop from any depth, and parse_args turns that into the CliExit
 * it returns.
 */
#include "brisvan-agent/cli_parser.hpp"

#include <optional>

#include "brisvan-agent/cli_help.hpp"

namespace brisvan::agent {
namespace {

// Thrown inside the parser only: the run ends with this exit.
struct Stop {
  CliExit exit;
};

// Good for one run, since run() moves the result out. It keeps a reference to cli and a view of
// args, so both must outlive it.
class Parser {
 public:
  Parser(const CommandDef& cli, std::span<const OsString> args) : cli_(cli), args_(args) {}

  ParsedArgs run() {
    bool positional_only = false;
    for (pos_ = 1; pos_ < args_.size(); ++pos_) {
      const OsString& raw = args_[pos_];
      auto text = utf8_of(raw);
      // An argument that is not valid UTF-8 skips all these tests and is taken as a positional
      // value, so that paths of any bytes can be given.
      if (!positional_only && text) {
        if (*text == "--") {
          positional_only = true;
          continue;
        }
        if (text->starts_with("--")) {
          long_option(*text);
          continue;
        }
        // A lone "-" is no option and goes on as a plain word.
        if (text->size() > 1 && text->front() == '-') {
          short_option(*text);
          continue;
        }
        // Only the first plain word names a subcommand; in "queue run" the word "run" is a path.
        // After "--" no subcommand can be picked any more.
        if (!sub_) {
          if (*text == "help") help_command();
          sub_ = cli_.find_subcommand(*text);
          if (!sub_) fail("unrecognized subcommand '" + *text + "'");
          result_.subcommand = sub_->name;
          continue;
        }
      }
      positional(raw);
    }
    // Comes after the whole pass, since options may follow positional values; an unknown argument
    // is thus reported before a missing one.
    check_required();
    return std::move(result_);
  }

 private:
  [[noreturn]] void fail(const std::string& message) { fail(message, usage_line(cli_, sub_)); }
  [[noreturn]] void fail(const std::string& message, const std::string& usage) {
    throw Stop{{USAGE_ERROR_STATUS, usage_error_text(message, usage)}};
  }
  [[noreturn]] void finish(std::string text) { throw Stop{{0, std::move(text)}}; }

  const ArgDef* find_option(std::string_view long_form) const {
    if (sub_) {
      for (const auto& arg : sub_->args) {
        if (!arg.positional && long_name(arg) == long_form) return &arg;
      }
    }
    for (const auto& arg : cli_.args) {
      // Before a subcommand every top-level option is known, after it only the global ones.
      if ((!sub_ || arg.global) && long_name(arg) == long_form) return &arg;
    }
    return nullptr;
  }

  void long_option(const std::string& token) {
    // Splits at the first "=", so "--name=a=b" has the value "a=b". Without one, eq is npos and
    // substr takes the whole token.
    auto eq = token.find('=');
    std::string name = token.substr(0, eq);
    std::optional<std::string> inline_value;
    if (eq != std::string::npos) inline_value = token.substr(eq + 1);
    if (name == "--help" || (name == "--version" && !sub_)) {
      if (inline_value) {
        fail("unexpected value '" + *inline_value + "' for '" + name + "' found; no more were expected");
      }
      finish(name == "--help" ? help_text(cli_, sub_) : version_text(cli_));
    }
    const ArgDef* arg = find_option(name);
    if (!arg) fail("unexpected argument '" + name + "' found");
    // Also catches a global option given once before and once after the subcommand, as both land
    // under the same id.
    if (result_.values.contains(arg->id)) {
      fail("the argument '" + display_name(*arg) + "' cannot be used multiple times");
    }
    if (inline_value) {
      // "--name=" arrives here as an empty value, not as a missing one; store decides by kind
      // whether that will do.
      store(*arg, os_string_from_utf8(*inline_value));
      return;
    }
    // A next argument that looks like an option is not taken as the value. One that starts with
    // "-" has to be written inline, as in "--name=-x".
    if (pos_ + 1 >= args_.size() || looks_like_option(args_[pos_ + 1])) {
      fail("a value is required for '" + display_name(*arg) + "' but none was supplied");
    }
    // Steps onto the value, so that the loop in run() does not read it again.
    store(*arg, args_[++pos_]);
  }

  void short_option(const std::string& token) {
    if (token == "-h") finish(help_text(cli_, sub_));
    if (token == "-V" && !sub_) finish(version_text(cli_));
    fail("unexpected argument '" + token + "' found");
  }

  static bool looks_like_option(const OsString& raw) {
    auto text = utf8_of(raw);
    return text && text->size() > 1 && text->front() == '-';
  }

  void positional(const OsString& raw) {
    if (sub_) {
      for (const auto& arg : sub_->args) {
        // All positional values gather under the first positional argument, in the order given.
        if (arg.positional) {
          store(arg, raw);
          return;
        }
      }
    }
    fail("unexpected argument '" + lossy_utf8_of(raw) + "' found");
  }

  // "help" alone, or with the name of the command whose help is wanted.
  [[noreturn]] void help_command() {
    // Counts what follows "help": for "brisvan help run" that is 3 - 1 - 1 = 1.
    std::size_t names = args_.size() - pos_ - 1;
    if (names == 0) finish(help_text(cli_, nullptr));
    std::string name = lossy_utf8_of(args_[pos_ + 1]);
    if (names > 1) fail("unexpected argument '" + lossy_utf8_of(args_[pos_ + 2]) + "' found", help_usage_line(cli_));
    if (name == "help") finish(help_command_help_text(cli_));
    const CommandDef* sub = cli_.find_subcommand(name);
    if (!sub) fail("unrecognized subcommand '" + name + "'", help_usage_line(cli_));
    finish(help_text(cli_, sub));
  }

  void store(const ArgDef& arg, const OsString& raw) {
    // Makes the entry before the value is checked. That does no harm, as a refused value throws
    // and the result is dropped.
    auto& values = result_.values[arg.id];
    switch (arg.kind) {
      case ValueKind::Text: {
        auto text = utf8_of(raw);
        if (!text) fail("invalid UTF-8 was detected in one or more arguments");
        values.emplace_back(std::move(*text));
        return;
      }
      case ValueKind::Path:
        if (raw.empty()) fail("a value is required for '" + display_name(arg) + "' but none was supplied");
        values.emplace_back(std::filesystem::path(raw));
        return;
      case ValueKind::Uuid: {
        auto text = utf8_of(raw);
        if (!text) fail("invalid UTF-8 was detected in one or more arguments");
        try {
          values.emplace_back(parse_uuid(*text));
        } catch (const UuidParseError& e) {
          fail("invalid value '" + *text + "' for '" + display_name(arg) + "': " + e.message());
        }
        return;
      }
    }
  }

  void check_required() {
    if (!sub_) return;
    std::string missing;
    // Gathers all missing arguments into one error, each on its own line, rather than stopping at
    // the first.
    for (const auto& arg : sub_->args) {
      if (arg.required && !result_.values.contains(arg.id)) missing += "\n  " + display_name(arg);
    }
    if (!missing.empty()) fail("the following required arguments were not provided:" + missing);
  }

  const CommandDef& cli_;
  std::span<const OsString> args_;
  std::size_t pos_ = 0;
  const CommandDef* sub_ = nullptr;
  ParsedArgs result_;
};

}  // namespace

std::variant<ParsedArgs, CliExit> parse_args(const CommandDef& cli, std::span<const OsString> args) {
  try {
    return Parser(cli, args).run();
  } catch (Stop& stop) {
    // Only Stop is turned into a result; other exceptions pass through to the caller.
    return std::move(stop.exit);
  }
}

}  // namespace brisvan::agent
