// Whole agents as a user runs them: two `brisvan run` processes paired with the
// test service, a job queued on one, timed from the job appearing at the service
// (its first report, `preparing`) to the sender's `complete`, beside the machine's
// limits in the same run. The
// process enters a network namespace of its own first; a private address there
// makes the agents use the LAN link, without one they meet over WebRTC on
// loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/lan/private_net.hpp"
#include "agent/records/job_json.hpp"
#include "base/uuid.hpp"
#include "support/agent_process.hpp"
#include "support/netns.hpp"
#include "support/shaped_path.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

#include "bench_files.hpp"
#include "rtc_limit.hpp"
#include "tls_limit.hpp"

namespace {

using brisvan::bench::write_random;

namespace fs = std::filesystem;
using namespace brisvan;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
constexpr int SMALL_FILES = 10000;
constexpr std::size_t SMALL_FILE_BYTES = 1024;
constexpr auto POLL = 20ms;

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void write_small(const fs::path& path, int seed) {
  std::string content(SMALL_FILE_BYTES, static_cast<char>(seed));
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file of random bytes, made once for every benchmark that sends it.
const fs::path& random_source(const std::string& name, std::uint64_t size) {
  static test::TempDir dir;
  static std::map<std::string, fs::path> made;
  auto [at, added] = made.try_emplace(name, dir / name);
  if (added) write_random(at->second, size);
  return at->second;
}

const fs::path& big_source() { return random_source("big.bin", GIB); }

// The peak resident memory (VmHWM) of a running process, in MiB.
double peak_rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  throw std::runtime_error("no VmHWM for process " + std::to_string(pid));
}

void empty_folder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

// Two agents paired with one test service; the receiver runs, the sender too unless told not to.
// On a shaped path each runs on its own host there.
struct AgentPair {
  const test::ShapedPath* path;
  test::TestService service;
  test::AgentProcess sender{BRISVAN_PROGRAM_PATH};
  test::AgentProcess receiver{BRISVAN_PROGRAM_PATH};

  explicit AgentPair(bool start_sender = true, test::ShapedPath* shaped = nullptr) : path(shaped) {
    if (shaped) {
      shaped->relay_service(static_cast<std::uint16_t>(service.port()));
      shaped->shape();
    }
    sender.enroll(service, "Sender");
    receiver.enroll(service, "Receiver");
    start(receiver, path ? &path->receiver() : nullptr);
    if (start_sender) start(sender, path ? &path->sender() : nullptr);
    wait_online(start_sender ? 2 : 1);
  }
  static void start(test::AgentProcess& agent, const test::NetworkNamespace* host) {
    if (!host) return agent.start();
    test::InNamespace in(*host);
    agent.start();
  }
  void wait_online(std::size_t count) {
    if (!test::devices_online(service, count)) throw std::runtime_error("the agents did not come online:\n" + logs());
  }
  std::string logs() const {
    return "sender:\n" + sender.log() + sender.output() + "receiver:\n" + receiver.log() + receiver.output();
  }
  // The types of the signals the sender sent the receiver.
  std::set<std::string> offered() const {
    std::set<std::string> types;
    for (const auto& s : service.signals()) {
      if (s.device == sender.id() && s.to == receiver.id()) types.insert(s.type);
    }
    return types;
  }
};

// When each state of one job was first seen at the service, counted from the queueing.
struct JobTimes {
  std::map<std::string, double> first_seen;
  double complete = 0;
  // From the job's first report to its `complete`: the wait for the outbox's next
  // pass (up to its 1 s poll) is a latency of the queue, not of the transfer.
  double handled() const {
    auto it = first_seen.find("preparing");
    return it == first_seen.end() ? complete : complete - it->second;
  }
};

// Queues paths with `brisvan queue` and waits for the sender's `complete`.
JobTimes send_job(AgentPair& agents, const std::vector<fs::path>& paths, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  const std::string job = agents.sender.queue(agents.receiver.id(), paths);
  JobTimes times;
  for (;;) {
    const auto now = Clock::now();
    for (const auto& a : agents.service.activity()) {
      if (a.device != agents.sender.id() || a.id != job) continue;
      times.first_seen.emplace(a.state, seconds_between(start, now));
      if (a.state == "failed") throw std::runtime_error("the job failed:\n" + agents.logs());
      if (a.state == "complete") {
        times.complete = seconds_between(start, now);
        return times;
      }
    }
    if (now - start > limit) {
      std::string last = "none";
      for (const auto& a : agents.service.activity()) {
        if (a.device == agents.sender.id() && a.id == job) {
          last = a.state + ", " + std::to_string(a.done) + " of " + std::to_string(a.total) + " bytes";
        }
      }
      throw std::runtime_error("stalled: the job did not complete within " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                               " s (its last report: " + last + ")\n" + agents.logs());
    }
    std::this_thread::sleep_for(POLL);
  }
}

// The time each phase took: preparing (hashing) until connecting, connecting until sending, sending until complete.
void phase_counters(benchmark::State& state, const std::vector<JobTimes>& runs) {
  auto at = [](const JobTimes& t, const char* s) {
    auto it = t.first_seen.find(s);
    return it == t.first_seen.end() ? t.complete : it->second;
  };
  double pickup = 0, prepare = 0, connect = 0, send = 0;
  for (const auto& t : runs) {
    pickup += at(t, "preparing");
    prepare += at(t, "connecting") - at(t, "preparing");
    connect += at(t, "sending") - at(t, "connecting");
    send += t.complete - at(t, "sending");
  }
  const double n = runs.empty() ? 1.0 : static_cast<double>(runs.size());
  state.counters["pickup_s"] = pickup / n;
  state.counters["prepare_s"] = prepare / n;
  state.counters["connect_s"] = connect / n;
  state.counters["send_s"] = send / n;
}

// The landed files go between iterations, so each run writes a fresh copy.
void timed_jobs(benchmark::State& state, AgentPair& agents, const std::vector<fs::path>& paths,
                std::chrono::milliseconds limit, const std::string& link) {
  std::vector<JobTimes> runs;
  for (auto _ : state) {
    runs.push_back(send_job(agents, paths, limit));
    state.SetIterationTime(runs.back().handled());
    empty_folder(agents.receiver.receive());
  }
  // Measured over the link it was meant to be: the LAN offer is a "local" signal.
  const bool over_lan = agents.offered().count("local") != 0;
  if (over_lan != (link == "lan")) {
    state.SkipWithError(("the transfer did not go over " + link + ":\n" + agents.logs()).c_str());
    return;
  }
  state.counters["receiver_peak_rss_mib"] = peak_rss_mib(agents.receiver.pid());
  phase_counters(state, runs);
}

// An exception would end the whole run: it skips the one benchmark instead.
template <class F>
void guarded(benchmark::State& state, F body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// The LAN link needs a private address on this machine, which only a namespace of our own may get.
std::unique_ptr<lan::test::TestInterface> private_address() {
  try {
    return std::make_unique<lan::test::TestInterface>("brvagent0", std::vector<std::string>{"10.64.0.1/24"});
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("no LAN figures: no private address here (run as root): ") + e.what());
  }
}

void agent_lan_ours(benchmark::State& state) {
  guarded(state, [&] {
    const fs::path& source = big_source();
    auto net = private_address();
    AgentPair agents;
    timed_jobs(state, agents, {source}, 300s, "lan");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * GIB));
  });
}

void agent_lan_limit(benchmark::State& state) { bench::tls_stream_limit(state, GIB); }

void agent_rtc_ours(benchmark::State& state) {
  guarded(state, [&] {
    const fs::path& source = big_source();
    AgentPair agents;
    timed_jobs(state, agents, {source}, 600s, "WebRTC");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * GIB));
  });
}

void agent_rtc_limit(benchmark::State& state) { bench::rtc_channel_limit(state, GIB); }

void agent_small_files_ours(benchmark::State& state) {
  guarded(state, [&] {
    test::TempDir source;
    fs::create_directories(source / "files");
    for (int i = 0; i < SMALL_FILES; ++i) write_small(source / "files" / (std::to_string(i) + ".bin"), i);
    auto net = private_address();
    AgentPair agents;
    timed_jobs(state, agents, {source / "files"}, 600s, "lan");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SMALL_FILES * SMALL_FILE_BYTES));
    state.SetItemsProcessed(state.iterations() * SMALL_FILES);
    state.SetLabel("files");
  });
}

void agent_small_files_limit(benchmark::State& state) {
  bench::tls_small_files_limit(state, SMALL_FILES, SMALL_FILE_BYTES);
  state.SetLabel("files");
}

std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// Jobs the device reported complete, and whether any failed.
std::pair<std::size_t, bool> closed_jobs(const test::TestService& service, const std::string& device) {
  std::set<std::string> complete;
  bool failed = false;
  for (const auto& a : service.activity()) {
    if (a.device != device) continue;
    if (a.state == "complete") complete.insert(a.id);
    if (a.state == "failed") failed = true;
  }
  return {complete.size(), failed};
}

// `jobs` one-file jobs (each its own 1 KiB file) written into the outbox as
// `queue` writes them while the sender is stopped; then the sender starts and the
// time runs until its outbox is empty and every job is reported complete.
void agent_jobs(benchmark::State& state) {
  const auto jobs = static_cast<std::size_t>(state.range(0));
  guarded(state, [&] {
    auto net = private_address();
    test::TempDir source;
    for (std::size_t i = 0; i < jobs; ++i) write_small(source / (std::to_string(i) + ".bin"), static_cast<int>(i));
    double first_job = 0, after_first = 0;
    for (auto _ : state) {
      AgentPair agents(false);
      const fs::path outbox = agents.sender.state() / "outbox";
      fs::create_directories(outbox);
      const Uuid to = parse_uuid(agents.receiver.id());
      for (std::size_t i = 0; i < jobs; ++i) {
        records::Job job{Uuid::generate_v4(), to, {source / (std::to_string(i) + ".bin")}, std::nullopt};
        records::write_job_file(outbox / (job.id.to_string() + ".json"), job);
      }
      const auto start = Clock::now();
      agents.sender.start();
      std::optional<Clock::time_point> first;
      for (;;) {
        const auto now = Clock::now();
        if (now - start > 1200s) throw std::runtime_error("the outbox did not drain in time:\n" + agents.logs());
        const std::size_t left = entries_in(outbox);
        if (!first && left < jobs) first = now;
        if (left == 0) {
          auto [complete, failed] = closed_jobs(agents.service, agents.sender.id());
          if (failed) throw std::runtime_error("a job failed:\n" + agents.logs());
          if (complete == jobs) break;
        }
        std::this_thread::sleep_for(POLL);
      }
      const auto end = Clock::now();
      state.SetIterationTime(seconds_between(start, end));
      first_job += seconds_between(start, first.value_or(end));
      if (jobs > 1 && first) after_first += static_cast<double>(jobs - 1) / seconds_between(*first, end);
      if (agents.offered() != std::set<std::string>{"local"}) throw std::runtime_error("the jobs did not go over the LAN");
    }
    const double n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(jobs));
    state.SetLabel("jobs");
    // The start of the sender apart: from its first job done to its last.
    state.counters["first_job_s"] = first_job / n;
    state.counters["after_first_per_s"] = after_first / n;
  });
}

// ---- shaped paths: a user's rate and round trip between two hosts

constexpr std::uint64_t SHAPED_BYTES = std::uint64_t{256} << 20;

const fs::path& shaped_source() { return random_source("shaped.bin", SHAPED_BYTES); }

// A bound for one transfer, not the figure: three times the time the rate allows, and a margin
// for the connection; a transfer that stalls fails the benchmark at it.
std::chrono::milliseconds shaped_deadline(const test::ShapedPath::Options& options) {
  const double seconds = static_cast<double>(SHAPED_BYTES) * 8 / (options.rate_mbit * 1e6);
  return std::chrono::milliseconds(static_cast<long>(seconds * 3000)) + 30s;
}

void shaped_ours(benchmark::State& state, test::ShapedPath::Options options, const std::string& link) {
  guarded(state, [&] {
    const fs::path& source = shaped_source();
    test::ShapedPath path(options);
    AgentPair agents(true, &path);
    timed_jobs(state, agents, {source}, shaped_deadline(options), link);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SHAPED_BYTES));
  });
}

// The path's own rate: raw TLS from the sending host to the receiving one, through the same
// qdisc and delay.
void shaped_limit(benchmark::State& state, test::ShapedPath::Options options) {
  guarded(state, [&] {
    test::ShapedPath path(options);
    path.shape();
    bench::tls_stream_limit(state, SHAPED_BYTES, [&](boost::asio::io_context& io) { return path.connect(io); });
  });
}

// The stack's own reach over the same path: libwebrtc's data channel driven directly, from a
// peer connection on the sending host to one on the receiving host.
void shaped_channel(benchmark::State& state, test::ShapedPath::Options options) {
  guarded(state, [&] {
    test::ShapedPath path(options);
    path.shape();
    std::optional<runtime::Runtime> offering, answering;
    {
      test::InNamespace in(path.sender());
      offering.emplace(4);
    }
    {
      test::InNamespace in(path.receiver());
      answering.emplace(4);
    }
    bench::rtc_channel_limit(state, SHAPED_BYTES, *offering, *answering, shaped_deadline(options));
  });
}

constexpr test::ShapedPath::Options RTC_80{.rate_mbit = 80};
constexpr test::ShapedPath::Options RTC_300{.rate_mbit = 300};
constexpr test::ShapedPath::Options RTC_80_RTT40{.rate_mbit = 80, .delay_ms = 20};
constexpr test::ShapedPath::Options LAN_300_RTT40{.rate_mbit = 300, .delay_ms = 20, .private_lan = true};


BENCHMARK(agent_lan_ours)->Name("agent_lan/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(agent_lan_limit)->Name("agent_lan/limit")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(agent_rtc_ours)->Name("agent_rtc/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(agent_rtc_limit)->Name("agent_rtc/limit")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(agent_small_files_ours)->Name("agent_small_files/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(agent_small_files_limit)->Name("agent_small_files/limit")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(agent_jobs)->Name("agent_jobs")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(shaped_ours, rtc_80, RTC_80, "WebRTC")->Name("shaped_rtc_80mbit/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(shaped_limit, rtc_80, RTC_80)->Name("shaped_rtc_80mbit/limit")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(shaped_channel, rtc_80, RTC_80)->Name("shaped_rtc_80mbit/channel")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(shaped_ours, rtc_300, RTC_300, "WebRTC")->Name("shaped_rtc_300mbit/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(shaped_limit, rtc_300, RTC_300)->Name("shaped_rtc_300mbit/limit")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(shaped_channel, rtc_300, RTC_300)->Name("shaped_rtc_300mbit/channel")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(shaped_ours, rtc_80_rtt40, RTC_80_RTT40, "WebRTC")->Name("shaped_rtc_80mbit_rtt40ms/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(shaped_limit, rtc_80_rtt40, RTC_80_RTT40)->Name("shaped_rtc_80mbit_rtt40ms/limit")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(shaped_channel, rtc_80_rtt40, RTC_80_RTT40)->Name("shaped_rtc_80mbit_rtt40ms/channel")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(shaped_ours, lan_300_rtt40, LAN_300_RTT40, "lan")->Name("shaped_lan_300mbit_rtt40ms/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(shaped_limit, lan_300_rtt40, LAN_300_RTT40)->Name("shaped_lan_300mbit_rtt40ms/limit")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  try {
    test::enter_private_network_namespace();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent_bench: cannot restrict the network to this machine (%s)\n", e.what());
    return 1;
  }
  // The agents' folders and the sources in memory, as the limits' data is: the disk would set the pace.
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) ::setenv("TMPDIR", "/dev/shm", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
