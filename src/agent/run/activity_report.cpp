/*
 * Runs the sender or receiver protocol over a link and turns its progress records into activity
 * records for the service. Each wrapper hands the protocol a sink that first updates one activity
 * record and then queues a copy of it. The sinks and coroutines hold references, so the shared
 * state, the link and the sender's record must live until the awaited call ends.
 */
#include "agent/run/activity_report.hpp"

#include <exception>

#include "platform/log.hpp"

namespace brisvan::run {

namespace asio = boost::asio;
using records::Activity;
using records::ActivityState;
using transfer::Progress;
using transfer::ProgressState;

ActivityState activity_state(ProgressState state) {
  switch (state) {
    case ProgressState::Sending:
      return ActivityState::Sending;
    case ProgressState::Receiving:
      return ActivityState::Receiving;
    case ProgressState::Complete:
      return ActivityState::Complete;
    case ProgressState::Failed:
      return ActivityState::Failed;
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new state is left unmapped.
  return ActivityState::Failed;
}

void report_activity(AgentShared& shared, const Activity& activity) noexcept {
  try {
    // The message is built inside the try as well: an exception escaping this noexcept function
    // would terminate the process.
    send_to_service(shared, records::ClientMessage{records::ClientMessage::Activity{activity}});
  } catch (...) {
    // A lost progress record never stops a transfer.
  }
}

namespace {

// Leaves id, peer and route alone, since progress knows nothing of them.
void copy_progress(Activity& activity, const Progress& progress) {
  activity.state = activity_state(progress.state);
  activity.done = progress.done;
  activity.total = progress.total;
}

}  // namespace

asio::awaitable<void> send_and_report(AgentShared& shared, transfer::PacketLink& link,
                                      const transfer::Prepared& prepared, Activity& activity, records::Route route,
                                      transfer::SendLimits limits) {
  activity.route = route;
  activity.state = ActivityState::Sending;
  // Seeded from the record, so a failure before any progress keeps the known total: 0 of 5000
  // stays 0 of 5000 when copied back.
  Progress progress{ProgressState::Sending, activity.done, activity.total};
  auto sink = [&shared, &activity](const Progress& p) {
    copy_progress(activity, p);
    report_activity(shared, activity);
  };
  // Held back so that the final copy into the caller's record happens on success and failure
  // alike, before the error goes on.
  std::exception_ptr failure;
  try {
    co_await transfer::send_and_report(link, prepared, progress, sink, limits);
  } catch (...) {
    failure = std::current_exception();
  }
  // The record also carries what was not reported, for the caller's closing record.
  copy_progress(activity, progress);
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> receive_and_report(AgentShared& shared, Uuid from, Uuid session, transfer::PacketLink& link,
                                         records::Route route, transfer::ReceiveOptions options) {
  Activity activity{session, from, ActivityState::Receiving, route, 0, 0};
  auto sink = [&shared, &activity](const Progress& p) {
    copy_progress(activity, p);
    report_activity(shared, activity);
  };
  // Replaces any log the caller set, and must come before options is moved from.
  options.log = [&shared](const std::string& line) { platform::append_log(shared.state_dir, line); };
  co_await transfer::receive_and_report(shared.config.receive, from, link, sink, std::move(options));
}

}  // namespace brisvan::run
