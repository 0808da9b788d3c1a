#pragma once

#include <boost/asio/awaitable.hpp>

#include "agent/records/activity.hpp"
#include "agent/records/route.hpp"
#include "agent/run/run_state.hpp"
#include "base/uuid.hpp"
#include "transfer/packet_link.hpp"
#include "transfer/prepared.hpp"
#include "transfer/progress.hpp"
#include "transfer/receiver.hpp"
#include "transfer/sender.hpp"

namespace brisvan::run {

records::ActivityState activity_state(transfer::ProgressState state);

// Queues a copy of the record for the service; a record that cannot be queued is
// lost, never an error.
void report_activity(AgentShared& shared, const records::Activity& activity) noexcept;

// The sender protocol with the job's record: `activity` gets the route and the
// state `sending`, each progress record goes out through send_to_service, and
// the record keeps the last done and total for the caller's closing record.
boost::asio::awaitable<void> send_and_report(AgentShared& shared, transfer::PacketLink& link,
                                             const transfer::Prepared& prepared, records::Activity& activity,
                                             records::Route route, transfer::SendLimits limits = {});

// The receiver protocol into the configured receive folder, reported under the
// signalling session's id with the sending device as peer.
boost::asio::awaitable<void> receive_and_report(AgentShared& shared, Uuid from, Uuid session,
                                                transfer::PacketLink& link, records::Route route,
                                                transfer::ReceiveOptions options = {});

}  // namespace brisvan::run
