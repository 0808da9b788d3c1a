#pragma once

#include <filesystem>

#include "agent/records/job.hpp"
#include "json/record.hpp"
#include "transfer/prepared_json.hpp"

namespace brisvan::records {

inline constexpr json::Member JOB_MEMBERS[] = {
    json::member<&Job::id>("id"),
    json::member<&Job::to>("to"),
    json::member<&Job::paths>("paths"),
    json::member<&Job::prepared>("prepared"),
};
inline constexpr json::RecordDesc JOB_RECORD{"struct Job", JOB_MEMBERS};

json::RecordCodec<Job, JOB_RECORD> json_codec(Job*);

// Replaces target with the job's text, whole or not at all. A target that names
// no file fails with "Missing parent directory".
void write_job_file(const std::filesystem::path& target, const Job& job);

// Reads one job file: exactly one Job, only whitespace after it. A file that
// cannot be opened gives the system's error unchanged.
Job read_job_file(const std::filesystem::path& path);

}  // namespace brisvan::records
