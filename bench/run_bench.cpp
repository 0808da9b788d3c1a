// Whole transfers between two brisvan-probe processes (send and receive, the
// agent's own sessions) over the LAN link, beside raw TLS over loopback with the
// same TLS configuration. The process enters a network namespace of its own with
// one private address, so nothing leaves the machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tls_limit.hpp"
#include "bench_files.hpp"

// Benchmarks come in pairs: the "ours" half starts two probe processes joined by a pair of pipes
// and waits for both, the "limit" half runs a TLS exchange inside this process. The namespace is
// set up during static initialisation, before main, and run_transfers skips with an error when
// that did not succeed. Each "ours" benchmark builds its source before the timed loop, passes it
// to run_transfers, which gives every iteration an empty root, and deletes its directory
// afterwards.
extern char** environ;

namespace {

using brisvan::bench::write_random;

namespace fs = std::filesystem;
using namespace brisvan;

constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
constexpr int SMALL_FILES = 10000;
constexpr std::size_t SMALL_FILE_BYTES = 1024;

// A namespace with loopback and one private address, entered before any thread starts.
struct PrivateNetwork {
  PrivateNetwork() {
    // Needs CAP_SYS_ADMIN. It moves only the calling thread; threads and child processes started
    // later inherit the namespace, which is why this has to come first.
    if (unshare(CLONE_NEWNET) != 0) return;
    // The result is 0 only when the whole && chain succeeded. The bridge is the fallback where a
    // dummy device cannot be added.
    ok = std::system("ip link set lo up && (ip link add brvbench0 type dummy 2>/dev/null || "
                     "ip link add brvbench0 type bridge) && ip addr add 10.64.0.1/24 dev brvbench0 && "
                     "ip link set brvbench0 up") == 0;
  }
  bool ok = false;
};
const PrivateNetwork network;

using bench::check;

struct Outcome {
  // -1 stands for a process that did not exit normally.
  int sender_status = -1;
  int receiver_status = -1;
  long receiver_peak_kib = 0;
};

pid_t spawn(std::vector<std::string> args, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup2 copies lose close-on-exec, so the child keeps its two ends as 0 and 1 while the
  // original pipe descriptors close at exec.
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // argv points into the strings of args, which therefore must outlive the spawn. posix_spawn
  // searches no PATH, so args[0] has to be a path.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  check(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0, "spawn");
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Exit code 3 arrives as 0x300 and gives 3; death by a signal gives -1 and so cannot pass for
// success.
int status_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// One transfer: the sender's lines are the receiver's input and the other way round.
Outcome transfer(const fs::path& source, const fs::path& root) {
  int forth[2], back[2];
  check(pipe2(forth, O_CLOEXEC) == 0 && pipe2(back, O_CLOEXEC) == 0, "pipe");
  pid_t sender = spawn({BRISVAN_PROBE_PATH, "send", source.string(), "--over", "lan"}, back[0], forth[1]);
  pid_t receiver = spawn({BRISVAN_PROBE_PATH, "receive", "--root", root.string(), "--over", "lan"}, forth[0], back[1]);
  // The parent must drop its copies: while it held a write end, a process whose peer had died
  // would wait for input instead of seeing end of file.
  for (int fd : {forth[0], forth[1], back[0], back[1]}) close(fd);
  Outcome outcome;
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, which keeps the sender's memory out of the peak.
  // Linux gives ru_maxrss in KiB.
  wait4(receiver, &status, 0, &usage);
  outcome.receiver_status = status_of(status);
  outcome.receiver_peak_kib = usage.ru_maxrss;
  waitpid(sender, &status, 0);
  outcome.sender_status = status_of(status);
  return outcome;
}

fs::path bench_dir(const char* base) {
  fs::path dir = fs::path(base) / ("brisvan-run-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  return dir;
}

// Runs transfers of `source` into fresh roots; the landed files go between iterations.
void run_transfers(benchmark::State& state, const fs::path& dir, const fs::path& source, std::uint64_t bytes) {
  if (!network.ok) {
    state.SkipWithError("needs a network namespace of its own (run as root)");
    return;
  }
  long peak = 0;
  int n = 0;
  for (auto _ : state) {
    fs::path root = dir / ("root" + std::to_string(n++));
    fs::create_directories(root);
    Outcome o = transfer(source, root);
    state.PauseTiming();
    // The highest peak of all iterations is kept, not the last or the mean.
    peak = std::max(peak, o.receiver_peak_kib);
    fs::remove_all(root);
    if (o.sender_status != 0 || o.receiver_status != 0) {
      state.SkipWithError("transfer failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["receiver_peak_rss_mib"] = static_cast<double>(peak) / 1024.0;
}

void lan_transfer_ours(benchmark::State& state) {
  fs::path dir = bench_dir("/dev/shm");
  write_random(dir / "big.bin", GIB);
  run_transfers(state, dir, dir / "big.bin", GIB);
  fs::remove_all(dir);
}

void lan_transfer_limit(benchmark::State& state) { bench::tls_stream_limit(state, GIB); }

void small_files_ours(benchmark::State& state) {
  fs::path dir = bench_dir("/dev/shm");
  std::vector<char> content(SMALL_FILE_BYTES);
  for (int i = 0; i < SMALL_FILES; ++i) {
    // The fill value wraps every 256 files, so files 0 and 256 hold the same bytes.
    std::fill(content.begin(), content.end(), static_cast<char>(i));
    // 100 folders of 100 files each: file 1234 goes to files/34/1234.
    fs::create_directories(dir / "files" / std::to_string(i % 100));
    std::ofstream(dir / "files" / std::to_string(i % 100) / std::to_string(i), std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  run_transfers(state, dir, dir / "files", std::uint64_t{SMALL_FILES} * SMALL_FILE_BYTES);
  state.SetItemsProcessed(state.iterations() * SMALL_FILES);
  fs::remove_all(dir);
}

// One 1 KiB message and a one-byte reply per file.
void small_files_limit(benchmark::State& state) {
  bench::tls_small_files_limit(state, SMALL_FILES, SMALL_FILE_BYTES);
}

// 4 GiB to the disk; the source is sparse, so only the receiving side costs.
void receiver_memory_ours(benchmark::State& state) {
  fs::path dir = bench_dir("/var/tmp");
  {
    std::ofstream(dir / "huge.bin", std::ios::binary);
  }
  // Growing the empty file leaves a hole that reads as zeros and takes no data blocks.
  fs::resize_file(dir / "huge.bin", 4 * GIB);
  run_transfers(state, dir, dir / "huge.bin", 4 * GIB);
  fs::remove_all(dir);
}

// Real time is needed because the work happens in child processes, whose CPU time is not charged
// to this one. The fixed count keeps the library from choosing its own.
BENCHMARK(lan_transfer_ours)->Name("lan_transfer/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(lan_transfer_limit)->Name("lan_transfer/limit")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(small_files_ours)->Name("small_files/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(small_files_limit)->Name("small_files/limit")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(receiver_memory_ours)->Name("receiver_memory/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
