#include "agent/run/outbox.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>

#include "agent/records/job_json.hpp"
#include "agent/run/outbox_scan.hpp"
#include "base/error.hpp"
#include "platform/fs.hpp"
#include "platform/listing.hpp"
#include "platform/log.hpp"
#include "platform/rename.hpp"
#include "runtime/blocking.hpp"
#include "transfer/partials_folder.hpp"
#include "transfer/prepare.hpp"
#include "transfer/refused.hpp"
#include "transfer/source_errors.hpp"

namespace brisvan::run {

namespace asio = boost::asio;
using records::ActivityState;

namespace {

const std::string LOG_PREFIX = "Outgoing transfer: ";

// A lost report never stops a job.
void report(AgentShared& shared, const records::Activity& activity) {
  try {
    send_to_service(shared, {records::ClientMessage::Activity{activity}});
  } catch (const Error&) {
  }
}

enum class Verdict {
  GiveUp,      // it can never succeed: the peer refused it, or a source cannot be read any more
  PrepareAgain,  // a source changed since it was prepared
  Retry,
};

Verdict verdict_of(const std::exception_ptr& error) {
  if (auto* refused = find_cause<transfer::Refused>(error)) {
    // The receiver still runs an earlier session of this transfer, one whose
    // sender vanished without closing the link: this job goes through once it ends.
    return refused->reason() == transfer::TRANSFER_ALREADY_OPEN ? Verdict::Retry : Verdict::GiveUp;
  }
  if (find_cause<transfer::SourceUnreadable>(error)) return Verdict::GiveUp;
  if (find_cause<transfer::SourceChanged>(error)) return Verdict::PrepareAgain;
  return Verdict::Retry;
}

asio::awaitable<void> give_up(const std::filesystem::path& path) {
  co_await runtime::run_blocking([&] { platform::rename_replace(path, failed_job_path(path)); });
}

// Written anew, the file would otherwise count as the newest job; losing its place
// is no reason to fail the job.
asio::awaitable<void> rewrite(const OutboxJob& queued) {
  co_await runtime::run_blocking([&] {
    records::write_job_file(queued.path, queued.job);
    try {
      platform::set_listed_creation_time(queued.path, queued.created_ns);
    } catch (const Error&) {
    }
  });
}

asio::awaitable<void> pause(std::chrono::steady_clock::duration interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor, interval);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<void> run_outbox_job(AgentShared& shared, OutboxJob queued, const OutboxSetup& setup) {
  const auto& path = queued.path;
  auto& job = queued.job;
  records::Activity activity{job.id, job.to, ActivityState::Preparing, std::nullopt, 0, 0};
  report(shared, activity);

  if (!job.prepared) {
    std::exception_ptr failure;
    try {
      // By reference: g++ 12 destroys a lambda's copied captures twice in a co_await.
      job.prepared = co_await runtime::run_blocking([&] { return transfer::prepare_transfer(job.paths); });
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (co_await cancelled()) std::rethrow_exception(failure);
      co_await give_up(path);
      activity.state = ActivityState::Failed;
      report(shared, activity);
      std::rethrow_exception(failure);
    }
    co_await rewrite(queued);
  }

  activity.total = job.prepared->total;
  activity.state = ActivityState::Connecting;
  report(shared, activity);

  std::exception_ptr failure;
  try {
    co_await setup.transfer(shared, *job.prepared, activity);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    co_await runtime::run_blocking([&] { platform::remove_file(path); });
    activity.state = ActivityState::Complete;
    activity.done = activity.total;
    report(shared, activity);
    co_return;
  }
  if (co_await cancelled()) std::rethrow_exception(failure);

  switch (verdict_of(failure)) {
    case Verdict::GiveUp:
      co_await give_up(path);
      activity.state = ActivityState::Failed;
      report(shared, activity);
      break;
    case Verdict::PrepareAgain:
      activity.state = ActivityState::Waiting;
      report(shared, activity);
      job.prepared.reset();
      co_await rewrite(queued);
      break;
    case Verdict::Retry:
      activity.state = ActivityState::Waiting;
      report(shared, activity);
      break;
  }
  std::rethrow_exception(failure);
}

asio::awaitable<void> outbox_loop(std::shared_ptr<AgentShared> shared, OutboxSetup setup) {
  const auto outbox = shared->state_dir / OUTBOX_DIR_NAME;
  const auto state_dir = shared->state_dir;
  auto log = [&state_dir](std::string_view line) { platform::append_log(state_dir, line); };
  for (;;) {
    auto online = shared->with_tables([](RunTables& tables) { return tables.online_device_kinds; });
    // With nobody to send to, the folder is not even looked at.
    if (online.empty()) {
      co_await pause(setup.poll_interval);
      continue;
    }
    auto found = co_await runtime::run_blocking([&] { return scan_outbox(outbox, online, log); });
    if (!found) {
      co_await pause(setup.poll_interval);
      continue;
    }
    std::exception_ptr failure;
    try {
      co_await run_outbox_job(*shared, std::move(*found), setup);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;  // the next job follows at once
    // A run being torn down is not a failed job.
    if (co_await cancelled()) std::rethrow_exception(failure);
    platform::append_log(state_dir, LOG_PREFIX + error_chain(failure));
    co_await pause(setup.poll_interval);
  }
}

}  // namespace brisvan::run
