#include "brisvan-agent/queue.hpp"

#include <system_error>

#include "agent/records/job_json.hpp"
#include "base/error.hpp"
#include "brisvan-agent/state_files.hpp"
#include "platform/fs.hpp"

namespace brisvan::agent {

namespace {

// Against the current folder, without looking at the file system: a path that is
// gone by now fails later, in the outbox.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) throw os_error_from_code(ec);
  return absolute;
}

}  // namespace

void queue_send_job(const std::filesystem::path& state_dir, const Uuid& to,
                    const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) throw Error("No files were selected");
  if (!is_paired(state_dir)) throw Error("Pair this agent before sending");
  records::Job job{.id = {}, .to = to, .paths = {}, .prepared = std::nullopt};
  job.paths.reserve(paths.size());
  for (const auto& path : paths) job.paths.push_back(absolute_path(path));
  const std::filesystem::path outbox = state_dir / "outbox";
  platform::create_directory_all(outbox);
  job.id = Uuid::generate_v4();
  records::write_job_file(outbox / (job.id.to_string() + ".json"), job);
}

}  // namespace brisvan::agent
