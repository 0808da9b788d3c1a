/*
 * Keeps the caller's Progress record current and passes it to the sink, holding back updates that
 * come too soon after the last one handed over.
 */
#include "transfer/progress.hpp"

#include <utility>

namespace brisvan::transfer {

ProgressReporter::ProgressReporter(Progress& record, ProgressSink sink, Clock::duration interval)
    : record_(record), sink_(std::move(sink)), interval_(interval), last_(Clock::now()) {}

void ProgressReporter::open() {
  deliver();
  last_ = Clock::now();
}

void ProgressReporter::update(std::uint64_t done, std::uint64_t total) {
  record_.done = done;
  record_.total = total;
  const auto now = Clock::now();
  // The clock is monotonic; a difference below zero would count as none.
  if (now - last_ < interval_) return;
  last_ = now;
  deliver();
}

void ProgressReporter::close(ProgressState state) {
  // done and total stay as the last update left them, even if the interval kept that update from
  // the sink.
  record_.state = state;
  deliver();
}

ReportProgress ProgressReporter::callback() {
  return [this](std::uint64_t done, std::uint64_t total) { update(done, total); };
}

void ProgressReporter::deliver() noexcept {
  if (!sink_) return;
  try {
    sink_(record_);
  } catch (...) {
  }
}

}  // namespace brisvan::transfer
