// Reading and writing a files frame of 20,000 entries, beside nlohmann-json on
// the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "transfer/frame_json.hpp"

namespace {

using brisvan::transfer::Entry;
using brisvan::transfer::Frame;

// Measures four conversions of one large frame: text to Frame and Frame to text, each by the
// project's own functions and by way of an nlohmann-json tree. The frame and its text are built
// once and then shared, so both readers parse the same bytes and both writers start from the same
// Frame. That text comes from our own writer, so the nlohmann reader relies on the key names it
// puts out. Rates are in bytes of JSON text, with each writer counting its own output.
constexpr int ENTRIES = 20000;

Frame make_frame() {
  Frame::Files files;
  files.id = std::string(64, 'a');
  for (int i = 0; i < ENTRIES; ++i) {
    char path[64];
    // The longest result, "Photos/2026/trip 36/IMG_19999.jpg", has 33 characters and fits the
    // buffer. Entry 38 becomes "trip 1/IMG_00038.jpg", since 38 % 37 is 1.
    std::snprintf(path, sizeof path, "Photos/2026/trip %d/IMG_%05d.jpg", i % 37, i);
    char hash[65];
    // For i = 1 the digits begin 7, 4, 1, from 7, 20 and 33 modulo 16. Only i % 16 matters, so
    // sixteen different hashes repeat through the list.
    for (int k = 0; k < 64; ++k) hash[k] = "0123456789abcdef"[(i * 7 + k * 13) % 16];
    hash[64] = 0;
    std::optional<std::int64_t> ms;
    // Every fifth entry, from 0 on, keeps no time, so 4,000 of the 20,000 go through the null
    // branches of the readers and writers.
    if (i % 5) ms = 1766000000000 + i;
    files.entries.push_back(Entry{path, static_cast<std::uint64_t>(i) * 4099u, hash, ms});
  }
  return Frame{std::move(files)};
}

const Frame& frame() {
  // Built on the first call; the benchmarks call this before their loops, which keeps the building
  // out of the timing.
  static const Frame f = make_frame();
  return f;
}

const std::string& text() {
  static const std::string t = brisvan::transfer::frame_to_json(frame());
  return t;
}

// What our reader builds, built from nlohmann's tree with the same checks of kinds.
Frame frame_from_nlohmann(const nlohmann::json& j) {
  if (!j.is_object() || j.at("type").get_ref<const std::string&>() != "files") throw std::runtime_error("frame");
  Frame::Files files;
  files.id = j.at("id").get<std::string>();
  const auto& entries = j.at("entries");
  files.entries.reserve(entries.size());
  for (const auto& e : entries) {
    Entry entry;
    entry.path = e.at("path").get<std::string>();
    entry.size = e.at("size").get<std::uint64_t>();
    entry.hash = e.at("hash").get<std::string>();
    // A missing key throws in at(), while an explicit null leaves the optional empty.
    const auto& ms = e.at("modified_ms");
    if (!ms.is_null()) entry.modified_ms = ms.get<std::int64_t>();
    files.entries.push_back(std::move(entry));
  }
  return Frame{std::move(files)};
}

nlohmann::json frame_to_nlohmann(const Frame& f) {
  const auto& files = std::get<Frame::Files>(f.value);
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : files.entries) {
    nlohmann::json item = nlohmann::json::object();
    item["path"] = e.path;
    item["size"] = e.size;
    item["hash"] = e.hash;
    // Both branches are wrapped in json to give the conditional one type. An absent time is
    // written as null because frame_from_nlohmann needs the key to be there.
    item["modified_ms"] = e.modified_ms ? nlohmann::json(*e.modified_ms) : nlohmann::json(nullptr);
    entries.push_back(std::move(item));
  }
  return nlohmann::json{{"type", "files"}, {"id", files.id}, {"entries", std::move(entries)}};
}

void frame_read_ours(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    Frame f = brisvan::transfer::parse_frame(brisvan::as_bytes(t));
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(t.size()));
}

void frame_read_nlohmann(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    // Parsing and conversion are timed together, as our reader too goes from text to a finished
    // Frame.
    Frame f = frame_from_nlohmann(nlohmann::json::parse(t));
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(t.size()));
}

void frame_write_ours(benchmark::State& state) {
  const Frame& f = frame();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = brisvan::transfer::frame_to_json(f);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void frame_write_nlohmann(benchmark::State& state) {
  const Frame& f = frame();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = frame_to_nlohmann(f).dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

}  // namespace

BENCHMARK(frame_read_ours)->Name("frame_read/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(frame_read_nlohmann)->Name("frame_read/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(frame_write_ours)->Name("frame_write/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(frame_write_nlohmann)->Name("frame_write/nlohmann")->Unit(benchmark::kMillisecond);
