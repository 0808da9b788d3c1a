// Hashing and preparing a large file beside one core's SHA-256 of the same bytes
// in memory; many small files beside a plain loop of the system calls and the
// one SHA-256 that each file needs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/codec.hpp"
#include "transfer/prepare.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisvan::transfer;

// Times hash_file and prepare_transfer on one 1 GiB file and on 10000 files of 4 KiB, each beside
// a baseline that uses OpenSSL directly. All benchmarks share one lazily built Fixture, which they
// fetch before their timed loop so that creating the inputs is not measured. The work on the large
// file, and preparing the folder, is sent to a runtime's blocking pool through on_pool; hashing
// the small files and both baselines run on the benchmark's own thread.
constexpr std::size_t GIB = std::size_t{1} << 30;
constexpr int SMALL_FILES = 10000;
constexpr std::size_t SMALL_FILE_BYTES = 4096;

std::vector<std::uint8_t> pseudo_random(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> out(n);
  std::mt19937_64 gen(seed);
  // Whole 8-byte words only: a length that is not a multiple of 8 keeps zeros at its end, so 20
  // bytes would get 16 random ones and 4 zeros.
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = gen();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// One set of inputs for the whole run, removed at exit.
struct Fixture {
  fs::path dir;
  fs::path big;
  fs::path folder;
  // The same bytes as in `big`, kept in memory for the whole run so that the baseline hashes equal
  // content without reading a file.
  std::vector<std::uint8_t> big_bytes;
  std::vector<fs::path> small_paths;

  Fixture() {
    dir = fs::temp_directory_path() / ("brisvan-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "folder");
    big = dir / "big.bin";
    folder = dir / "folder";
    big_bytes = pseudo_random(GIB, 1);
    write_file(big, big_bytes, true);
    for (int i = 0; i < SMALL_FILES; ++i) {
      small_paths.push_back(folder / std::to_string(i));
      // The seeds run from 100 to 10099, so each small file has its own and none shares the large
      // file's seed 1.
      write_file(small_paths.back(), pseudo_random(SMALL_FILE_BYTES, 100 + static_cast<unsigned>(i)),
                 false);
    }
  }
  // The large file goes to the disk before timing starts, so that its write-back
  // does not run during it.
  static void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes, bool sync) {
    auto file =
        brisvan::platform::File::open(path, {.write = true, .create = true, .truncate = true});
    file.write_all(bytes);
    if (sync) file.flush_to_disk();
  }
  ~Fixture() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which from a destructor would end
    // the process.
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  // Built on the first call only. The library may call a benchmark function several times while it
  // settles on an iteration count, and this keeps those calls from rewriting the inputs.
  static Fixture f;
  return f;
}

void sha256_in_memory(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  // Makes the digest count as used, so the hashing cannot be dropped as dead code.
  benchmark::DoNotOptimize(digest);
}

// As the agent runs it: on a blocking pool thread of a runtime.
template <class F>
auto on_pool(brisvan::runtime::Runtime& rt, F fn) {
  // block_on waits for the result, so `fn` may capture the caller's locals by reference.
  return rt.block_on(brisvan::runtime::run_blocking(rt.blocking_pool(), std::move(fn)));
}

brisvan::runtime::Runtime& default_runtime() {
  // Shared by its callers, so the threads are not started anew for each iteration.
  static brisvan::runtime::Runtime rt;
  return rt;
}

// One blocking thread, which the hash itself occupies: it hashes alone.
brisvan::runtime::Runtime& one_thread_runtime() {
  static brisvan::runtime::Runtime rt(1, 1);
  return rt;
}

void hash_big_file(benchmark::State& state, brisvan::runtime::Runtime& rt) {
  auto& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(on_pool(rt, [&] {
      // Allocated inside the task, so each iteration includes the cost of the buffer.
      std::vector<std::uint8_t> buffer(TRANSFER_BLOCK_SIZE);
      return hash_file(f.big, buffer);
    }));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * GIB));
}

void hash_file_1gib_ours(benchmark::State& state) { hash_big_file(state, default_runtime()); }
void hash_file_1gib_pool1_ours(benchmark::State& state) { hash_big_file(state, one_thread_runtime()); }

// Registered under three names below, as the baseline for both hash variants and for prepare.
void one_gib_limit(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) sha256_in_memory(f.big_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * GIB));
}

void prepare_1gib_ours(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(on_pool(default_runtime(), [&] { return prepare_transfer({f.big}); }));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * GIB));
}

void hash_10000_files_ours(benchmark::State& state) {
  auto& f = fixture();
  // One buffer serves all files, unlike in hash_big_file, so its allocation stays outside the
  // timing.
  std::vector<std::uint8_t> buffer(TRANSFER_BLOCK_SIZE);
  for (auto _ : state) {
    for (const auto& p : f.small_paths) benchmark::DoNotOptimize(hash_file(p, buffer));
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * SMALL_FILES * SMALL_FILE_BYTES));
}

// What reading and hashing a file cannot do without: open, size, read, close
// and one SHA-256 of its bytes.
void small_files_limit(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::uint8_t> buffer(SMALL_FILE_BYTES);
  for (auto _ : state) {
    for (const auto& p : f.small_paths) {
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st;
      if (fd < 0 || ::fstat(fd, &st) != 0) {
        state.SkipWithError("open failed");
        return;
      }
      // Allocates nothing while the files keep their 4096 bytes, since the buffer starts at that
      // size.
      buffer.resize(static_cast<std::size_t>(st.st_size));
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      ::close(fd);
      // Also catches a failed read, which returns -1. A single call normally returns a regular
      // file of this size whole, so there is no retry loop.
      if (n != st.st_size) {
        state.SkipWithError("short read");
        return;
      }
      sha256_in_memory(buffer);
    }
  }
  // 10000 files of 4096 bytes are 40,960,000 bytes per iteration.
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * SMALL_FILES * SMALL_FILE_BYTES));
}

void prepare_10000_files_ours(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Takes the folder, not the list of paths, so finding the files is part of the measured time.
    benchmark::DoNotOptimize(on_pool(default_runtime(), [&] { return prepare_transfer({f.folder}); }));
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * SMALL_FILES * SMALL_FILE_BYTES));
}

// Real time matters here: the pool threads do the work while the benchmark's thread mostly waits,
// so its own CPU time would look far too small.
BENCHMARK(hash_file_1gib_ours)
    ->Name("hash_file_1gib/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(one_gib_limit)
    ->Name("hash_file_1gib/limit")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(hash_file_1gib_pool1_ours)
    ->Name("hash_file_1gib_pool1/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(one_gib_limit)
    ->Name("hash_file_1gib_pool1/limit")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(prepare_1gib_ours)
    ->Name("prepare_1gib/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(one_gib_limit)->Name("prepare_1gib/limit")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hash_10000_files_ours)
    ->Name("hash_10000_files/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(small_files_limit)
    ->Name("hash_10000_files/limit")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(prepare_10000_files_ours)
    ->Name("prepare_10000_files/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(small_files_limit)
    ->Name("prepare_10000_files/limit")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
