/*
 * Stores and loads a queued Job as JSON, in both directions through json::Codec<Job>.
 */
#include "agent/records/job_json.hpp"

#include "json/json_file.hpp"
#include "platform/file.hpp"

namespace brisvan::records {

void write_job_file(const std::filesystem::path& target, const Job& job) {
  json::write_json_file(target, [&](json::Writer& writer) { json::Codec<Job>::write(writer, job); });
}

Job read_job_file(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  // The reader draws on file, which is declared first and so outlives it.
  auto reader = json::Reader::file(file);
  return json::read_whole<Job>(reader);
}

}  // namespace brisvan::records
