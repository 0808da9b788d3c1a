/*
 * Runs a sender and a receiver against each other over one link and gathers what both did: errors,
 * timed progress records and bytes sent. The sender's traffic passes through a TapLink, which can
 * slow it, count it or cut it; the receiver uses its end directly. Failures are carried as
 * exception_ptr values instead of being thrown, so one side's error neither hides the other's nor
 * stops it early.
 */
#include "support/transfer_run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::test {

namespace asio = boost::asio;

// A xorshift generator, so the same size and seed give the same bytes again. A state of zero would
// stay zero for good; the + 1 keeps seed 0 from starting there.
std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

transfer::ProgressSink ProgressLog::sink() {
  // The sink shares ownership of the state, so it may outlive the log it came from.
  return [state = state_](const transfer::Progress& p) {
    std::lock_guard lock(state->mutex);
    state->records.push_back({p, std::chrono::steady_clock::now()});
  };
}

std::vector<TimedProgress> ProgressLog::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

asio::awaitable<void> TapLink::send_packet(ByteView bytes) {
  if (before_send) before_send(packets_sent_);
  if (pace > std::chrono::steady_clock::duration::zero()) {
    asio::steady_timer timer(co_await asio::this_coro::executor, pace);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // A packet that would pass the limit is not sent at all, not even in part. With a limit of 100
  // and 95 bytes sent, a packet of 5 still goes and one of 6 throws. The counts below move after
  // the inner link has taken the packet.
  if (cut_after_ && bytes_sent_ + bytes.size() > *cut_after_) throw Error("Link cut by the test");
  co_await inner_.send_packet(bytes);
  bytes_sent_ += bytes.size();
  ++packets_sent_;
}

namespace {

// Turns a thrown error into a plain result, which run_both can return beside the other side's.
asio::awaitable<std::exception_ptr> caught(asio::awaitable<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

}  // namespace

asio::awaitable<std::pair<std::exception_ptr, std::exception_ptr>> run_both(asio::awaitable<void> a,
                                                                            asio::awaitable<void> b) {
  namespace ex = asio::experimental;
  auto executor = co_await asio::this_coro::executor;
  // Waits for both even when one fails. `e1` and `e2` are for errors raised outside caught(); the
  // tasks' own errors arrive as `a_error` and `b_error`.
  auto [order, e1, a_error, e2, b_error] =
      co_await ex::make_parallel_group(
          asio::co_spawn(runtime::new_strand(executor), caught(std::move(a)), asio::deferred),
          asio::co_spawn(runtime::new_strand(executor), caught(std::move(b)), asio::deferred))
          .async_wait(ex::wait_for_all(), asio::use_awaitable);
  (void)order;
  if (e1) std::rethrow_exception(e1);
  if (e2) std::rethrow_exception(e2);
  co_return std::pair{a_error, b_error};
}

asio::awaitable<void> drop_link(std::unique_ptr<LinkUnderTest> link) {
  // A coroutine's body runs where it is awaited, which is what moves the destruction off the
  // caller's thread.
  link.reset();
  co_return;
}

namespace {

asio::awaitable<void> sending_side(LinkUnderTest& link, TapLink& tap, const transfer::Prepared& prepared,
                                   transfer::Progress& progress, transfer::ProgressSink sink,
                                   transfer::SendLimits limits) {
  // A handler cannot contain co_await, so the error is kept until the link's end has been closed,
  // then thrown again. receiving_side does the same.
  std::exception_ptr error;
  try {
    co_await transfer::send_and_report(tap, prepared, progress, std::move(sink), limits);
  } catch (...) {
    error = std::current_exception();
  }
  co_await link.end_sender();
  if (error) std::rethrow_exception(error);
}

asio::awaitable<void> receiving_side(LinkUnderTest& link, std::filesystem::path root, Uuid from,
                                     transfer::ProgressSink sink, transfer::ReceiveOptions options) {
  std::exception_ptr error;
  try {
    co_await transfer::receive_and_report(std::move(root), from, link.receiver(), std::move(sink), options);
  } catch (...) {
    error = std::current_exception();
  }
  co_await link.end_receiver();
  if (error) std::rethrow_exception(error);
}

}  // namespace

asio::awaitable<TransferRun> run_transfer(LinkUnderTest& link, const transfer::Prepared& prepared,
                                          std::filesystem::path root, Uuid from, RunOptions options) {
  TransferRun run;
  ProgressLog sent_log;
  ProgressLog received_log;
  TapLink tap(link.sender());
  if (options.cut_sender_after) tap.cut_after(*options.cut_sender_after);
  tap.pace = options.pace;
  // Both coroutines hold references to `tap`, `run` and `link`. That works because run_both
  // returns after both have finished, which also makes the logs complete when they are read below.
  auto sending = sending_side(link, tap, prepared, run.send_progress, sent_log.sink(), options.send);
  auto receiving = receiving_side(link, std::move(root), from, received_log.sink(), options.receive);
  auto [send_error, receive_error] = co_await run_both(std::move(sending), std::move(receiving));
  run.send_error = send_error;
  run.receive_error = receive_error;
  run.sent = sent_log.records();
  run.received = received_log.records();
  run.bytes_sent = tap.bytes_sent();
  co_return run;
}

std::string message_of(const std::exception_ptr& error) { return error ? outermost_message(error) : ""; }

}  // namespace brisvan::test
