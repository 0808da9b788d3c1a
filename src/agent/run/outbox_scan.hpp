#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "agent/records/device.hpp"
#include "agent/records/job.hpp"
#include "base/uuid.hpp"

namespace brisvan::run {

using OnlineDevices = std::unordered_map<Uuid, records::DeviceKind>;

// A job file of the outbox and the job it holds.
struct OutboxJob {
  std::filesystem::path path;
  records::Job job;
  // As the listing reported it; a rewrite of the file keeps it, and so its place.
  std::int64_t created_ns = 0;
};

// Whether a name is that of a job file: a stem that reads as a UUID (any form
// that parse_uuid takes) and the extension "json" in exactly these letters.
bool is_job_file_name(const std::filesystem::path& name);

// Where a job file goes when it is given up: the same name with ".failed".
std::filesystem::path failed_job_path(const std::filesystem::path& job_file);

// Blocking. The oldest job file (by creation time; ties keep the listing's order)
// whose target is among `online`. Links, folders and other names are passed over.
// A job file that cannot be opened or read as a job is given up: `log` gets
// "Outgoing transfer: Could not read <path>: <cause>", and the file is renamed to
// its .failed name (a failed rename is logged too) before the scan goes on. Only
// a folder that cannot be listed fails the scan, with the listing's error alone.
std::optional<OutboxJob> scan_outbox(const std::filesystem::path& outbox, const OnlineDevices& online,
                                     const std::function<void(std::string_view)>& log);

}  // namespace brisvan::run
