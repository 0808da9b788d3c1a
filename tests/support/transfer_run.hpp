#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "transfer/packet_link.hpp"
#include "transfer/prepared.hpp"
#include "transfer/progress.hpp"
#include "transfer/receiver.hpp"
#include "transfer/sender.hpp"

namespace brisvan::test {

// Bytes that differ from file to file and from offset to offset.
std::string pattern_bytes(std::size_t size, std::uint32_t seed);

struct TimedProgress {
  transfer::Progress progress;
  std::chrono::steady_clock::time_point at;
};

// The records one side handed to its sink, in order, with the time of each.
class ProgressLog {
 public:
  transfer::ProgressSink sink();
  std::vector<TimedProgress> records() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<TimedProgress> records;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A link in front of another that counts the bytes sent and can cut the link
// once a given count would be passed.
class TapLink : public transfer::PacketLink {
 public:
  explicit TapLink(transfer::PacketLink& inner) : inner_(inner) {}

  std::size_t max_packet() const override { return inner_.max_packet(); }
  boost::asio::awaitable<void> send_packet(ByteView bytes) override;
  boost::asio::awaitable<Bytes> recv_packet() override { return inner_.recv_packet(); }
  boost::asio::awaitable<void> finish() override { return inner_.finish(); }

  void cut_after(std::uint64_t bytes) { cut_after_ = bytes; }
  // Waits this long before every send, for a slow link.
  std::chrono::steady_clock::duration pace{};
  // Runs before every send with the count of packets sent so far.
  std::function<void(std::uint64_t)> before_send;
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  std::uint64_t packets_sent() const { return packets_sent_; }

 private:
  transfer::PacketLink& inner_;
  std::optional<std::uint64_t> cut_after_;
  std::uint64_t bytes_sent_ = 0;
  std::uint64_t packets_sent_ = 0;
};

// One established link, as each kind of link under test provides it.
class LinkUnderTest {
 public:
  virtual ~LinkUnderTest() = default;
  virtual transfer::PacketLink& sender() = 0;
  virtual transfer::PacketLink& receiver() = 0;
  // What the caller of each side does with its end once the protocol returns.
  virtual boost::asio::awaitable<void> end_sender() = 0;
  virtual boost::asio::awaitable<void> end_receiver() = 0;
};

// Made on the test's own thread (never a worker of the runtime).
using MakeLink = std::function<std::unique_ptr<LinkUnderTest>()>;

struct RunOptions {
  transfer::ReceiveOptions receive;
  transfer::SendLimits send;
  std::optional<std::uint64_t> cut_sender_after;
  std::chrono::steady_clock::duration pace{};
};

struct TransferRun {
  std::exception_ptr send_error;
  std::exception_ptr receive_error;
  std::vector<TimedProgress> sent;
  std::vector<TimedProgress> received;
  transfer::Progress send_progress;
  std::uint64_t bytes_sent = 0;  // by the sender, its `files` frame included
};

// Both sides at once, each on its own strand, each ending its end of the link
// when its protocol returns, as their callers do.
boost::asio::awaitable<TransferRun> run_transfer(LinkUnderTest& link, const transfer::Prepared& prepared,
                                                 std::filesystem::path root, Uuid from, RunOptions options = {});

// Runs both at once, each on a strand of its own, and returns what each raised.
boost::asio::awaitable<std::pair<std::exception_ptr, std::exception_ptr>> run_both(boost::asio::awaitable<void> a,
                                                                                   boost::asio::awaitable<void> b);

// Destroys the link on a worker, where the stacks expect it.
boost::asio::awaitable<void> drop_link(std::unique_ptr<LinkUnderTest> link);

// What the error says, "" for none.
std::string message_of(const std::exception_ptr& error);

}  // namespace brisvan::test
