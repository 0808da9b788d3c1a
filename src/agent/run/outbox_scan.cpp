/*
 * Picks the next outbox job by listing the folder, sorting by creation time and reading job files
 * in turn until one is addressed to an online device. The name decides what counts as a job before
 * a file is opened, so one renamed to its failed name is skipped by later scans. Nothing is
 * remembered between scans: jobs for offline devices stay in place and are read again next time.
 */
#include "agent/run/outbox_scan.hpp"

#include <algorithm>
#include <string>

#include "agent/records/job_json.hpp"
#include "base/error.hpp"
#include "platform/listing.hpp"
#include "platform/path_text.hpp"
#include "platform/rename.hpp"
#include "transfer/paths.hpp"

namespace brisvan::run {

namespace {

const std::string LOG_PREFIX = "Outgoing transfer: ";

// The stem of "<stem>.json", or none for any other name. The extension is what
// follows the last '.', unless that '.' opens the name.
std::optional<std::filesystem::path> job_stem(const std::filesystem::path& name) {
  const auto& text = name.native();
  auto dot = text.rfind('.');
  // ".json" has its only '.' at 0 and gives none; "a.json" has it at 1 and gives the stem "a".
  if (dot == std::filesystem::path::string_type::npos || dot == 0) return std::nullopt;
  auto extension = text.substr(dot + 1);
  if (extension != std::filesystem::path("json").native()) return std::nullopt;
  return std::filesystem::path(text.substr(0, dot));
}

// The job in the file, or none when the file went away since the listing.
std::optional<records::Job> read_job(const std::filesystem::path& path) {
  try {
    return records::read_job_file(path);
  } catch (const OsError& e) {
    // A vanished file is not a damaged job, so it must not reach the renaming in give_up_damaged.
    if (e.kind() == OsErrorKind::NotFound) return std::nullopt;
    throw Error::chained("Could not read " + platform::path_to_text_lossy(path));
  } catch (...) {
    throw Error::chained("Could not read " + platform::path_to_text_lossy(path));
  }
}

// A damaged job would otherwise stop every scan at the same place again.
void give_up_damaged(const std::filesystem::path& path, const std::exception& error,
                     const std::function<void(std::string_view)>& log) {
  // Logged before the rename, so the cause is on record even if the rename fails.
  log(LOG_PREFIX + error_chain(error));
  try {
    platform::rename_replace(path, failed_job_path(path));
  } catch (const std::exception& e) {
    // The file then keeps its job name, and the next scan to reach it tries again.
    log(LOG_PREFIX + error_chain(e));
  }
}

}  // namespace

bool is_job_file_name(const std::filesystem::path& name) {
  auto stem = job_stem(name);
  if (!stem) return false;
  auto text = transfer::path_to_utf8(*stem);
  if (!text) return false;
  try {
    parse_uuid(*text);
  } catch (const UuidParseError&) {
    return false;
  }
  return true;
}

std::filesystem::path failed_job_path(const std::filesystem::path& job_file) {
  // Works on a copy, since replace_extension changes the path in place; it adds the dot itself.
  return std::filesystem::path(job_file).replace_extension("failed");
}

std::optional<OutboxJob> scan_outbox(const std::filesystem::path& outbox, const OnlineDevices& online,
                                     const std::function<void(std::string_view)>& log) {
  // Outside any try, so a listing error goes to the caller as it is.
  auto entries = platform::list_folder_entries(outbox);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.created_ns < b.created_ns; });
  for (const auto& entry : entries) {
    if (entry.kind != platform::EntryKind::File || !is_job_file_name(entry.name)) continue;
    auto path = outbox / entry.name;
    std::optional<records::Job> job;
    try {
      job = read_job(path);
    } catch (const std::exception& e) {
      give_up_damaged(path, e, log);
      continue;
    }
    // A job for an offline device does not hold up later ones: with one created at 10 for an
    // offline device and one at 20 for an online device, the second is returned.
    if (job && online.contains(job->to)) return OutboxJob{std::move(path), std::move(*job), entry.created_ns};
  }
  return std::nullopt;
}

}  // namespace brisvan::run
