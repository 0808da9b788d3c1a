#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "transfer/packet_link.hpp"
#include "transfer/prepared.hpp"
#include "transfer/progress.hpp"
#include "transfer/protocol_limits.hpp"

namespace brisvan::transfer {

struct SendLimits {
  std::chrono::steady_clock::duration refusal_look = REFUSAL_LOOK_TIMEOUT;
  std::chrono::steady_clock::duration progress_interval = PROGRESS_INTERVAL;
};

// The sending side of the peer protocol over an established link: offers the
// prepared files, takes the receiver's resume plan, streams what is missing with
// an `ack` awaited every CHECKPOINT_BYTES, and returns once the receiver has
// confirmed with `complete`. A refusal is raised as Refused, also one that
// arrives while data is still streaming. A source that cannot be opened is
// SourceUnreadable, one whose size differs from its entry SourceChanged.
// Nothing of the link is closed or flushed here.
boost::asio::awaitable<void> send_transfer(PacketLink& link, const Prepared& prepared,
                                           ReportProgress report_progress, SendLimits limits = {});

// send_transfer with progress records: `progress` (the caller's, lent for the
// call) is marked Sending and handed to the sink at once, then at most once per
// interval with the done and total of the moment. No closing record: the
// caller sends it from `progress`, which holds the last done and total.
boost::asio::awaitable<void> send_and_report(PacketLink& link, const Prepared& prepared, Progress& progress,
                                             ProgressSink sink, SendLimits limits = {});

}  // namespace brisvan::transfer
