/*
 * Drives the agent program from outside, as a set of processes that share one state folder. Short
 * commands run to their end through command(), while start() leaves `run` going until stop(),
 * kill() or the destructor ends it. Results are read back from files: the device id from the
 * configuration that enrolling wrote, job ids from the outbox, and logs as text. The two free
 * functions at the end poll the test service for what it saw of the agents.
 */
#ifndef _WIN32
#include "support/agent_process.hpp"

#include <signal.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "agent/records/config_json.hpp"
#include "support/files.hpp"

namespace brisvan::test {

namespace fs = std::filesystem;

AgentProcess::AgentProcess(fs::path program)
    : program_(std::move(program)), state_(dir_ / "state"), receive_(dir_ / "receive") {
  fs::create_directories(receive_);
  // Later changes through env() reach only the commands and runs started after them.
  env_ = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir_.path().string()}};
}

// The program has to be gone before dir_, which holds its state and output, is destroyed.
AgentProcess::~AgentProcess() { process_.reset(); }

ProgramRun AgentProcess::command(const std::vector<std::string>& args) const {
  std::vector<std::string> all{"--state", state_.string()};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(program_, all, env_);
}

void AgentProcess::enroll(const TestService& service, const std::string& name) {
  const fs::path code = dir_ / "code.txt";
  write_file(code, service.new_code() + "\n");
  auto run = command({"enroll", "--site", service.site(), "--name", name, "--save-to", receive_.string(), "--code-file",
                      code.string()});
  if (run.status != 0) throw std::runtime_error("enroll failed: " + run.out + run.err);
  id_ = records::read_config(state_ / "agent.json").credentials.id.to_string();
}

void AgentProcess::start() {
  // The new program starts before the assignment destroys an old one, so call stop() or kill()
  // first, or two would run on the same state.
  process_ = std::make_unique<BackgroundProgram>(program_, std::vector<std::string>{"--state", state_.string(), "run"},
                                                 env_, dir_ / "run.out");
}

void AgentProcess::kill() {
  if (!process_) return;
  ::kill(process_->pid(), SIGKILL);
  // Reaps the process and stores its status, so the destructor run by the reset sends no further
  // signal.
  process_->wait(std::chrono::seconds(30));
  process_.reset();
}

void AgentProcess::stop() { process_.reset(); }

// A wait of zero polls once and yields nothing while the program runs. After it ends by itself,
// running() is still true but this is false.
bool AgentProcess::alive() const { return process_ && !process_->wait(std::chrono::milliseconds(0)); }

std::string AgentProcess::queue(const std::string& to, const std::vector<fs::path>& paths) {
  // The new job is found by difference: with a.json before and a.json and b.json after, the result
  // is "b". A running agent may empty the outbox first, and then this throws although the command
  // succeeded.
  std::set<std::string> before;
  if (fs::exists(state_ / "outbox")) {
    for (auto& name : outbox()) before.insert(name);
  }
  std::vector<std::string> args{"queue", "--to", to};
  for (auto& p : paths) args.push_back(p.string());
  auto run = command(args);
  if (run.status != 0) throw std::runtime_error("queue failed: " + run.out + run.err);
  for (auto& name : outbox()) {
    if (!before.count(name) && name.size() > 5 && name.ends_with(".json")) return name.substr(0, name.size() - 5);
  }
  throw std::runtime_error("queue wrote no job (it may have been taken already)");
}

std::string AgentProcess::log() const {
  std::error_code ec;
  return fs::exists(state_ / "agent.log", ec) ? read_file(state_ / "agent.log") : "";
}

std::string AgentProcess::output() const {
  std::error_code ec;
  return fs::exists(dir_ / "run.out", ec) ? read_file(dir_ / "run.out") : "";
}

std::vector<std::string> AgentProcess::outbox() const {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing outbox sets ec and gives an empty list; an error midway keeps the names found so
  // far.
  for (auto it = fs::directory_iterator(state_ / "outbox", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool devices_online(const TestService& service, std::size_t count, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        auto devices = service.control("GET", "/test/devices");
        std::size_t online = 0;
        // Counts matches of the literal text, space included, so it depends on how the service
        // formats its JSON.
        for (auto at = devices.find("\"online\": true"); at != std::string::npos;
             at = devices.find("\"online\": true", at + 1)) {
          ++online;
        }
        // More devices than count is not a success either.
        return online == count;
      },
      limit);
}

std::vector<ServiceActivity> job_records(const TestService& service, const std::string& device, const std::string& job,
                                         std::chrono::milliseconds limit) {
  std::vector<ServiceActivity> records;
  eventually(
      [&] {
        // Each try reads the whole activity again, so the old records must go. The last try's
        // records are returned even when the limit passed.
        records.clear();
        for (auto& a : service.activity()) {
          if (a.device == device && a.id == job) records.push_back(a);
        }
        return !records.empty() && (records.back().state == "complete" || records.back().state == "failed");
      },
      limit);
  return records;
}

}  // namespace brisvan::test
#endif
