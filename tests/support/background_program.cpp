/*
 * Starts a program with fork and execve, then follows it with waitpid until it is reaped. The
 * constructor opens the streams first, and the child only attaches them and execs. wait() keeps
 * the exit status once it has it, and the destructor asks for that before it signals, so a pid
 * already reaped is not signalled.
 */
#ifndef _WIN32
#include "support/background_program.hpp"
#include "support/program_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace brisvan::test {

BackgroundProgram::BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const std::filesystem::path& output) {
  // Everything the child needs is made before the fork: it may only exec.
  ExecVectors exec(program, args, env);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    throw std::runtime_error("cannot open the streams of " + program.string());
  }
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the prctl took effect, no death signal would come; a changed
    // parent pid shows that.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(exec.argv()[0], exec.argv(), exec.envp());
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

std::optional<int> BackgroundProgram::wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int raw = 0;
    pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      // An exit with 3 gives 3, an end by SIGKILL gives -1.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      break;
    }
    // Checked after the poll, so a limit of zero still asks once.
    if (got < 0 || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ <= 0 || wait(std::chrono::milliseconds(0))) return;
  ::kill(pid_, SIGTERM);
  if (wait(std::chrono::seconds(10))) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace brisvan::test
#endif
