#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace brisvan::transfer {

// Least time between two progress records of one transfer.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{350};

enum class ProgressState { Sending, Receiving, Complete, Failed };

// One progress record of a transfer, without the ids and the route that the
// agent adds before it goes to the service.
struct Progress {
  ProgressState state = ProgressState::Sending;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  bool operator==(const Progress&) const = default;
};

// Takes one record towards the service without waiting. Whatever it throws is
// dropped: a lost record never stops a transfer.
using ProgressSink = std::function<void(const Progress&)>;

// The protocol's report after each skipped entry and each piece of data.
using ReportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Keeps a record up to date and hands it to the sink at most once per interval.
class ProgressReporter {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressReporter(Progress& record, ProgressSink sink, Clock::duration interval = PROGRESS_INTERVAL);

  // Hands over the record as it stands; the interval starts here.
  void open();
  // Always copies done and total into the record; hands it over only when the
  // interval has passed since the last one.
  void update(std::uint64_t done, std::uint64_t total);
  // Hands over the record with its closing state, whatever the interval.
  void close(ProgressState state);
  // update() as the protocol's callback; the reporter must outlive it.
  ReportProgress callback();

 private:
  void deliver() noexcept;

  Progress& record_;
  ProgressSink sink_;
  Clock::duration interval_;
  Clock::time_point last_;
};

}  // namespace brisvan::transfer
