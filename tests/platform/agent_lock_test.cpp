/*
 * Checks the lock by which a running agent is recognised in a folder. take_agent_lock gives back a
 * handle that holds the lock, or an empty result if it is taken; agent_is_running only asks, and
 * must leave the lock free. The fork test repeats this with a second process that is killed while
 * holding it.
 */
#include "platform/agent_lock.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace brisvan::platform {
namespace {

TEST(AgentLockTest, ProbesNeverKeepTheLock) {
  test::TempDir dir;
  EXPECT_FALSE(agent_is_running(dir.path()));
  // Asking creates the lock file if needed and leaves it empty, so its presence alone does not
  // mean that an agent runs.
  EXPECT_TRUE(std::filesystem::exists(dir / "agent.lock"));
  EXPECT_EQ(std::filesystem::file_size(dir / "agent.lock"), 0u);
  EXPECT_FALSE(agent_is_running(dir.path()));
  auto held = take_agent_lock(dir.path());
  ASSERT_TRUE(held);
  // A second handle of this same process is refused as another process would be.
  EXPECT_TRUE(agent_is_running(dir.path()));
  EXPECT_FALSE(take_agent_lock(dir.path()));
  held->close();
  EXPECT_FALSE(agent_is_running(dir.path()));
}

TEST(AgentLockTest, ErrorsAreTheSystemsOwn) {
  test::TempDir dir;
  EXPECT_EQ(test::os_error_kind_of([&] { agent_is_running(dir / "missing"); }), OsErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  // A folder bearing the lock file's name makes the open itself fail.
  std::filesystem::create_directories(dir / "folder" / "agent.lock");
  EXPECT_THROW(open_lock_file(dir / "folder"), OsError);
}

#ifndef _WIN32
TEST(AgentLockTest, AnotherProcessHoldingTheLockIsSeen) {
  test::TempDir dir;
  // The child reports over ready once it has tried the lock, then blocks reading release, to which
  // nothing is written. It therefore still holds the lock during the checks.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = take_agent_lock(dir.path());
    char byte = lock ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_TRUE(agent_is_running(dir.path()));
  EXPECT_FALSE(take_agent_lock(dir.path()));
  // The lock goes with its holder, however it ends.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // waitpid has returned, so the child is gone and its descriptors are closed.
  EXPECT_FALSE(agent_is_running(dir.path()));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}
#endif

}  // namespace
}  // namespace brisvan::platform
