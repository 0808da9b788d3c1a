/*
 * Connects two packet link ends through one shared State that holds an inbox for each side. An end
 * sends into the other side's inbox and receives from its own, and close() puts an end marker into
 * both. Sends, receives and finishes first count against an optional FailCount, which lets a test
 * break the link at a chosen operation. The State lives until both ends have let go of it.
 */
#include "support/memory_link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.hpp"

namespace brisvan::test {

namespace asio = boost::asio;
using Inbox = asio::experimental::concurrent_channel<void(boost::system::error_code, Bytes)>;

// Deep enough that a test never waits on the in-memory queue itself.
constexpr std::size_t INBOX_CAPACITY = 1 << 16;

struct MemoryLink::State {
  State(asio::any_io_executor ex, std::size_t max, std::shared_ptr<FailCount> f)
      : max_packet(max),
        fail(std::move(f)),
        inbox{Inbox(ex, INBOX_CAPACITY), Inbox(ex, INBOX_CAPACITY)} {}
  std::size_t max_packet;
  std::shared_ptr<FailCount> fail;
  Inbox inbox[2];
  std::atomic<std::size_t> sent[2] = {0, 0};
  std::atomic<bool> ended{false};  // close() was called on either end
  std::atomic<bool> eof_seen[2] = {false, false};

  void count_operation() {
    if (fail) fail->fail();
  }
};

FailCount::FailCount(std::size_t n, std::string message) : n_(n), message_(std::move(message)) {}

void FailCount::fail() {
  // fetch_add returns the count before this call: with n_ = 2, operations 0 and 1 pass and 2 and
  // later throw.
  if (count_.fetch_add(1) >= n_) throw Error(message_);
}

MemoryLink::MemoryLink(std::shared_ptr<State> state, int side)
    : state_(std::move(state)), side_(side) {}

MemoryLink::~MemoryLink() { close(); }

std::size_t MemoryLink::max_packet() const { return state_->max_packet; }

asio::awaitable<void> MemoryLink::send_packet(ByteView bytes) {
  // Counted before the checks, so a rejected packet uses up an operation too.
  state_->count_operation();
  if (bytes.empty() || bytes.size() > state_->max_packet) {
    throw Error("Packet of " + std::to_string(bytes.size()) + " bytes outside 1 to " +
                       std::to_string(state_->max_packet));
  }
  if (state_->ended) throw Error("Link closed");
  // The queue gets its own copy, so the sender may reuse its buffer.
  Bytes packet(bytes.begin(), bytes.end());
  // Side 0 sends to inbox 1 and side 1 to inbox 0.
  auto& peer = state_->inbox[1 - side_];
  auto [ec] = co_await peer.async_send(boost::system::error_code{}, std::move(packet),
                                       asio::as_tuple(asio::use_awaitable));
  if (ec) throw Error("Link closed");
  ++state_->sent[side_];
}

asio::awaitable<Bytes> MemoryLink::recv_packet() {
  state_->count_operation();
  if (state_->eof_seen[side_]) throw Error("Link closed");
  auto [ec, packet] =
      co_await state_->inbox[side_].async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) {
    // Each inbox gets a single end marker. Once it is taken, another receive would wait forever,
    // so the flag makes later ones fail at once.
    state_->eof_seen[side_] = true;
    throw Error("Link closed");
  }
  co_return std::move(packet);
}

asio::awaitable<void> MemoryLink::finish() {
  state_->count_operation();
  co_return;
}

void MemoryLink::inject(Bytes packet) {
  // Neither counted as an operation nor as sent. The result is ignored, so a full inbox drops the
  // packet.
  state_->inbox[side_].try_send(boost::system::error_code{}, std::move(packet));
}

void MemoryLink::close() {
  // An end-of-stream item behind what is queued: packets sent before the close
  // are still delivered, a receive after them fails.
  if (state_->ended.exchange(true)) return;
  // Reached by the first close only, whichever end makes it; the destructors call close() again
  // without effect. A receiver gets the eof as its error code.
  for (auto& inbox : state_->inbox) inbox.try_send(asio::error::eof, Bytes{});
}

std::size_t MemoryLink::packets_sent() const { return state_->sent[side_].load(); }

MemoryLinkPair make_memory_link_pair(asio::any_io_executor executor, std::size_t max_packet,
                                     std::shared_ptr<FailCount> fail) {
  auto state = std::make_shared<MemoryLink::State>(executor, max_packet, std::move(fail));
  return {std::make_unique<MemoryLink>(state, 0), std::make_unique<MemoryLink>(state, 1)};
}

}  // namespace brisvan::test
