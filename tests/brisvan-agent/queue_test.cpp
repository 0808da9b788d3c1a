#include "brisvan-agent/queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/records/job_json.hpp"
#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::agent {
namespace {

const Uuid TO = parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");

std::vector<std::filesystem::path> jobs_in(const std::filesystem::path& state_dir) {
  auto names = platform::list_directory(state_dir / "outbox");
  std::sort(names.begin(), names.end());
  return names;
}

TEST(QueueTest, WritesOneJobWithAbsolutePathsNamedAfterItsId) {
  test::TempDir state;
  test::write_file(state / "agent.json", "{}");  // only its presence counts here
  const std::filesystem::path cwd = std::filesystem::current_path();
  queue_send_job(state.path(), TO, {"relative/file.txt", state / "folder", "does-not-exist"});

  auto names = jobs_in(state.path());
  ASSERT_EQ(names.size(), 1u);
  records::Job job = records::read_job_file(state / "outbox" / names[0]);
  EXPECT_EQ(names[0], job.id.to_string() + ".json");
  EXPECT_EQ(job.to, TO);
  EXPECT_EQ(job.paths, (std::vector<std::filesystem::path>{cwd / "relative/file.txt", state / "folder",
                                                            cwd / "does-not-exist"}));
  EXPECT_FALSE(job.prepared);
  EXPECT_NE(test::read_file(state / "outbox" / names[0]).find("\"prepared\":null"), std::string::npos);

  queue_send_job(state.path(), TO, {"relative/file.txt"});
  EXPECT_EQ(jobs_in(state.path()).size(), 2u);
}

TEST(QueueTest, RefusalsWriteNothing) {
  test::TempDir state;
  EXPECT_EQ(test::error_of([&] { queue_send_job(state.path(), TO, {}); }), "No files were selected");
  EXPECT_EQ(test::error_of([&] { queue_send_job(state.path(), TO, {"a"}); }), "Pair this agent before sending");
  std::filesystem::create_directory(state / "agent.json");
  EXPECT_EQ(test::error_of([&] { queue_send_job(state.path(), TO, {"a"}); }), "Pair this agent before sending");
  std::filesystem::remove(state / "agent.json");
  test::write_file(state / "agent.json", "{}");
  EXPECT_EQ(test::error_of([&] { queue_send_job(state.path(), TO, {}); }), "No files were selected");
  EXPECT_NE(test::error_of([&] { queue_send_job(state.path(), TO, {"a", ""}); }), "");
  EXPECT_FALSE(std::filesystem::exists(state / "outbox"));
}

}  // namespace
}  // namespace brisvan::agent
