/*
 * Runs zenity as a child process and turns its output into paths. Both pickers go through
 * run_file_selection, which throws when zenity cannot be run and returns nothing on a cancel.
 */
#include "platform/picker.hpp"

#include <string>

#include "base/error.hpp"
#include "platform/posix/spawn.hpp"

namespace brisvan::platform {

namespace {

std::optional<std::string> run_file_selection(std::vector<std::filesystem::path> args, std::string_view title,
                                              const char* failure) {
  args.insert(args.begin(), "--file-selection");
  args.push_back("--title=" + std::string(title));
  posix::Captured result;
  try {
    result = posix::run_and_capture(Command{"zenity", std::move(args)}, true);
  } catch (const std::exception&) {
    throw Error::chained(failure);
  }
  if (result.exit_code != 0) return std::nullopt;
  // Drops only the line feed that ends the output, so that a folder name ending in one keeps its
  // own.
  if (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
  if (result.output.empty()) return std::nullopt;
  return std::move(result.output);
}

}  // namespace

std::optional<std::filesystem::path> pick_folder(std::string_view title) {
  auto output = run_file_selection({"--directory"}, title, "Could not show the folder picker");
  if (!output) return std::nullopt;
  return std::filesystem::path(*output);
}

std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view title) {
  auto output = run_file_selection({"--multiple", "--separator=\n"}, title, "Could not show the file picker");
  if (!output) return std::nullopt;
  std::vector<std::filesystem::path> files;
  std::size_t start = 0;
  // For /a, line feed, /b the parts are 0 to 2 and 3 to 5; start is then 6, past the size of 5,
  // and the loop ends. Empty parts are skipped.
  while (start <= output->size()) {
    std::size_t end = output->find('\n', start);
    if (end == std::string::npos) end = output->size();
    if (end > start) files.emplace_back(output->substr(start, end - start));
    start = end + 1;
  }
  return files;
}

}  // namespace brisvan::platform
