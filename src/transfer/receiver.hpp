#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/uuid.hpp"
#include "transfer/packet_link.hpp"
#include "transfer/progress.hpp"
#include "transfer/limits.hpp"
#include "transfer/partials_folder.hpp"

namespace brisvan::transfer {

// Moments of a session's file work, for ReceiveOptions::before_step.
enum class ReceiveStep {
  Planned,      // the plan went out (index 0)
  OpeningPart,  // the part file of an entry is about to be opened
  Committing,   // an entry's last byte is in; its part file is about to be committed
};

struct ReceiveOptions {
  FreeSpaceSource free_space = platform::available_space;
  std::chrono::steady_clock::duration progress_interval = PROGRESS_INTERVAL;
  std::chrono::steady_clock::duration refusal_linger = REFUSAL_LINGER;
  // Where lines for the agent's log go (a leftover file that could not be removed).
  std::function<void(const std::string&)> log;
  // A test's hook: runs on the blocking pool at each step, with the entry's index.
  std::function<void(ReceiveStep, std::uint64_t)> before_step;
};

// "Brisvan note <32 hex digits>.txt"
std::string text_note_name(const Uuid& id);

// The receiving side of the peer protocol over an established link: a text note
// is saved under a fresh name in root; an offer of files is received into the
// partials folder of (from, identity) with resume, an `ack` after every
// CHECKPOINT_BYTES of data (on disk by then), each file checked against its hash
// and committed under a free name, and `complete` at the end. Any error is
// raised as it is; refusing is receive_and_report's part.
boost::asio::awaitable<void> receive_transfer(std::filesystem::path root, PacketLink& link,
                                              ReportProgress report_progress, Uuid from,
                                              ReceiveOptions options = {});

// receive_transfer with the records that go to the service and the refusal:
// Receiving 0/0 before the first frame is read, then at most one record per
// interval, then exactly one closing record, Complete or Failed. On failure the
// peer gets a `refused` frame with the first REFUSAL_REASON_MAX_CHARS characters
// of the outermost message, the link is kept open a while for the sender to
// read it, and the error is raised for the caller to log.
boost::asio::awaitable<void> receive_and_report(std::filesystem::path root, Uuid from, PacketLink& link,
                                                ProgressSink sink, ReceiveOptions options = {});

}  // namespace brisvan::transfer
