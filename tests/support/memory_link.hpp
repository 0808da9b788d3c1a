#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "base/bytes.hpp"
#include "transfer/packet_link.hpp"

namespace brisvan::test {

// Fails the nth counted operation (0-based) and every one after it, like
// Boost.Beast's test::fail_count. Shared by both ends of a pair, so "n" counts
// the operations of both.
class FailCount {
 public:
  explicit FailCount(std::size_t n, std::string message = "Injected link failure");
  // Throws Error(message) when this operation is to fail.
  void fail();
  std::size_t count() const { return count_.load(); }

 private:
  std::size_t n_;
  std::string message_;
  std::atomic<std::size_t> count_{0};
};

// One end of an in-memory packet link. Packets go to the other end whole and in
// order; a send checks the 1..max_packet bound, so a codec that breaks it fails.
// Destroying or closing an end makes the other end's receive fail.
class MemoryLink : public transfer::PacketLink {
 public:
  struct State;
  MemoryLink(std::shared_ptr<State> state, int side);
  ~MemoryLink() override;

  std::size_t max_packet() const override;
  boost::asio::awaitable<void> send_packet(ByteView bytes) override;
  boost::asio::awaitable<Bytes> recv_packet() override;
  boost::asio::awaitable<void> finish() override;

  // Puts a packet into this end's own inbox as if the peer had sent it,
  // without any size check (empty or oversized packets included).
  void inject(Bytes packet);
  // Ends the link in both directions.
  void close();
  // Packets this end has sent so far.
  std::size_t packets_sent() const;

 private:
  std::shared_ptr<State> state_;
  int side_;
};

struct MemoryLinkPair {
  std::unique_ptr<MemoryLink> a;
  std::unique_ptr<MemoryLink> b;
};

// Two connected ends on executor, each packet at most max_packet bytes.
MemoryLinkPair make_memory_link_pair(boost::asio::any_io_executor executor, std::size_t max_packet,
                                     std::shared_ptr<FailCount> fail = nullptr);

// Runs one coroutine on io to its end and returns its result (or rethrows).
template <class T>
T run_on(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

}  // namespace brisvan::test
