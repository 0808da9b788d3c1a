#pragma once
// One whole agent as a user runs it: the `brisvan` program on its own state and
// receiving folders, paired with the test service through `enroll`, its `run`
// in the background, and jobs queued with `queue`.
#ifndef _WIN32

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/background_program.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

namespace brisvan::test {

class AgentProcess {
 public:
  explicit AgentProcess(std::filesystem::path program);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  const std::filesystem::path& state() const { return state_; }
  const std::filesystem::path& receive() const { return receive_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // Its device id, once enrolled.
  const std::string& id() const { return id_; }
  // The environment each of its commands runs with.
  std::map<std::string, std::string>& env() { return env_; }

  // `brisvan enroll` with a fresh code of the service; a failure is thrown.
  void enroll(const TestService& service, const std::string& name);
  // `brisvan run` in the background (again after stop() or kill()).
  void start();
  // SIGKILL, and waits until it is gone.
  void kill();
  // SIGTERM (then SIGKILL), and waits until it is gone.
  void stop();
  bool running() const { return process_ != nullptr; }
  // The pid of its `run`, and whether that process is still there (not ended).
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  bool alive() const;
  // `brisvan queue --to to PATHS...`; the job's id, read from the outbox.
  std::string queue(const std::string& to, const std::vector<std::filesystem::path>& paths);
  // Any command of the program on this agent's state folder.
  ProgramRun command(const std::vector<std::string>& args) const;

  std::string log() const;     // agent.log
  std::string output() const;  // what its runs printed
  // Names in the outbox (jobs, failed jobs), sorted.
  std::vector<std::string> outbox() const;

 private:
  std::filesystem::path program_;
  TempDir dir_;
  std::filesystem::path state_, receive_;
  std::string id_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<BackgroundProgram> process_;
};

// Waits until the service lists count devices online.
bool devices_online(const TestService& service, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

// What device reported about job, up to its closing record (complete or failed);
// empty or unclosed when none came within limit.
std::vector<ServiceActivity> job_records(const TestService& service, const std::string& device, const std::string& job,
                                         std::chrono::milliseconds limit = std::chrono::milliseconds(60000));

}  // namespace brisvan::test

#endif
