/*
 * Starts child processes with posix_spawn and collects their exit code and output. spawn builds
 * the argument array, the stream redirections and the signal attributes, then starts the program;
 * run_and_capture reads the returned pipe to its end and then reaps the child through
 * wait_exit_code. The caller of spawn owns both the pid, which has to be waited for, and the
 * pipe's read end.
 */
#include "platform/posix/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/error.hpp"
#include "platform/posix/native_path.hpp"

extern char** environ;

namespace brisvan::platform::posix {

namespace {

class FileActions {
 public:
  FileActions() {
    // The posix_spawn family returns the error number instead of setting errno, so rc is what gets
    // thrown.
    if (int rc = posix_spawn_file_actions_init(&actions_)) throw_errno(rc);
  }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  void open_null(int fd, int flags) {
    if (int rc = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0)) throw_errno(rc);
  }
  void dup_onto(int from, int fd) {
    if (int rc = posix_spawn_file_actions_adddup2(&actions_, from, fd)) throw_errno(rc);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class Attributes {
 public:
  explicit Attributes(bool new_session) {
    if (int rc = posix_spawnattr_init(&attr_)) throw_errno(rc);
    // A runtime may block or ignore signals in its own threads; the child must not inherit that.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
      sigaddset(&defaults, sig);
    }
    // The two signal sets take effect only with these flags; without them the child would inherit
    // the parent's mask and ignored signals.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setsigmask(&attr_, &empty);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (int rc = posix_spawnattr_setflags(&attr_, flags)) {
      // A constructor that throws never gets its destructor run, so the attributes are released by
      // hand here.
      posix_spawnattr_destroy(&attr_);
      throw_errno(rc);
    }
  }
  ~Attributes() { posix_spawnattr_destroy(&attr_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

Spawned spawn(const Command& command, const SpawnOptions& options) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(native_path(command.program)));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(native_path(arg)));
  // The array handed to exec must end with a null pointer.
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 puts on
  // descriptor 1 does not carry the flag and survives.
  if (options.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) throw_errno(errno);
  try {
    FileActions actions;
    actions.open_null(0, O_RDONLY);
    if (options.capture_output) {
      actions.dup_onto(pipe_fds[1], 1);
    } else {
      actions.open_null(1, O_WRONLY);
    }
    actions.open_null(2, O_WRONLY);
    Attributes attributes(options.new_session);
    pid_t pid = -1;
    auto starter = options.search_path ? ::posix_spawnp : ::posix_spawn;
    int rc = starter(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) throw_errno(rc);
    // The parent must drop its write end, or a reader of the pipe would never see end of file.
    close_quietly(pipe_fds[1]);
    return Spawned{pid, pipe_fds[0]};
  } catch (...) {
    // Without capture both descriptors are still -1, which close_quietly skips.
    close_quietly(pipe_fds[0]);
    close_quietly(pipe_fds[1]);
    throw;
  }
}

std::uint32_t wait_exit_code(pid_t pid) {
  int status = 0;
  if (retry_eintr([&] { return ::waitpid(pid, &status, 0); }) < 0) throw_errno(errno);
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;
}

Captured run_and_capture(const Command& command, bool search_path) {
  Spawned child = spawn(command, {.search_path = search_path, .capture_output = true});
  Captured result;
  char buffer[4096];
  // Output is drained before waiting: a child that fills the pipe blocks until someone reads, so
  // waiting first could hang both.
  for (;;) {
    ssize_t n = retry_eintr([&] { return ::read(child.output, buffer, sizeof buffer); });
    if (n <= 0) break;  // a read error ends the output like its end
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child.output);
  result.exit_code = wait_exit_code(child.pid);
  return result;
}

}  // namespace brisvan::platform::posix
