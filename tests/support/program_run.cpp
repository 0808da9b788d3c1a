/*
 * Runs programs to their end and observes other processes by polling. run_program sends the
 * child's output to files and reads them once the child has been reaped. end_process and
 * eventually check every 20 ms against the steady clock, which changes of the system time do not
 * disturb. end_lock_holder builds on lock_holder and eventually to kill a process and see its lock
 * go.
 */
#ifndef _WIN32
#include "support/program_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::test {

ExecVectors::ExecVectors(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  argv_text_.push_back(program.string());
  argv_text_.insert(argv_text_.end(), args.begin(), args.end());
  for (const auto& [name, value] : env) env_text_.push_back(name + "=" + value);
  // Pointers are taken only after the text vectors are complete, because a growing vector moves
  // its strings and would leave earlier pointers dangling. The closing null pointers mark the end
  // of each list for exec.
  for (auto& arg : argv_text_) argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  for (auto& entry : env_text_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
}

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::filesystem::path& cwd) {
  TempDir dir;
  const std::string out = (dir / "out").string(), err = (dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Files cannot fill up the way a pipe does, so the child never blocks on output that nobody
  // reads until it has ended.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child carries out the actions in this order before the exec, so a relative program path is
  // looked up from cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  ExecVectors exec(program, args, env);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << program;
  int raw = 0;
  if (spawned == 0) waitpid(pid, &raw, 0);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

// pid must be a child of this process that has not been reaped. For another pid waitpid never
// returns it, and the loop runs until grace is over and then sends SIGKILL.
void end_process(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (::waitpid(pid, nullptr, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after the last pause.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::optional<int> lock_holder(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Lines read "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the id, then
  // major:minor:inode of the locked file.
  std::ifstream locks("/proc/locks");
  std::string line;
  // The leading colon keeps a longer number from matching: ":5678" is the end of "08:01:5678" but
  // not of "08:01:15678".
  const std::string inode = ":" + std::to_string(st.st_ino);
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, device;
    fields >> number >> kind;
    // A waiter's line has an extra "->" before the kind, which would shift every later field by
    // one. The kernel lists a holder before its waiters, so the first match is the holder.
    if (kind == "->") fields >> kind;  // a waiter
    fields >> mode >> access >> pid >> device;
    if (kind != "FLOCK" || device.size() < inode.size() ||
        device.compare(device.size() - inode.size(), inode.size(), inode) != 0) {
      continue;
    }
    return std::stoi(pid);
  }
  return std::nullopt;
}

void end_lock_holder(const std::filesystem::path& path) {
  // The holder need not be a child, so its end is seen by the lock going away and not by waitpid.
  // With no holder nothing is killed and the wait ends at once.
  if (auto pid = lock_holder(path)) ::kill(*pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !lock_holder(path); })) << path;
}

}  // namespace brisvan::test
#endif
