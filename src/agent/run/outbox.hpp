#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "agent/records/activity.hpp"
#include "agent/records/job.hpp"
#include "agent/run/outbox_scan.hpp"
#include "agent/run/run_state.hpp"
#include "transfer/prepared.hpp"

namespace brisvan::run {

inline constexpr std::chrono::seconds OUTBOX_POLL_INTERVAL{1};
inline constexpr const char* OUTBOX_DIR_NAME = "outbox";

// Delivers one prepared send to `activity.peer`, writing the record's state,
// route, done and total in place as it goes.
using OutgoingTransfer = std::function<boost::asio::awaitable<void>(AgentShared& shared, const transfer::Prepared&,
                                                                    records::Activity& activity)>;

struct OutboxSetup {
  OutgoingTransfer transfer;
  // The one pause of the loop: with nobody online, with nothing to send, after a failed job.
  std::chrono::steady_clock::duration poll_interval = OUTBOX_POLL_INTERVAL;
};

// Works through state_dir/outbox for as long as the run lasts, one job at a time,
// oldest first, only to devices that are online; job failures are logged with
// "Outgoing transfer: " and retried or given up. It only ends, by an error, when
// the outbox cannot be listed. Blocking file work goes to the blocking pool.
// Must run on a strand.
boost::asio::awaitable<void> outbox_loop(std::shared_ptr<AgentShared> shared, OutboxSetup setup);

// Handles one job found by the scan: reports it, prepares it when it has no
// prepared form yet (kept in the job file), sends it and deletes the file, or
// gives it up as <uuid>.failed when it can never succeed. Fails with what went
// wrong; the loop logs it.
boost::asio::awaitable<void> run_outbox_job(AgentShared& shared, OutboxJob queued, const OutboxSetup& setup);

}  // namespace brisvan::run
