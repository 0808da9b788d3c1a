/*
 * Presents the two ends of an in-memory link as the sender and receiver of a link under test, with
 * a factory that makes such pairs.
 */
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "support/memory_link.hpp"
#include "runtime/runtime.hpp"
#include "support/transfer_run.hpp"

namespace brisvan::transfer::test_memory {

// The in-memory link as a link under test: ending either end ends the link.
class MemoryPair : public test::LinkUnderTest {
 public:
  MemoryPair(boost::asio::any_io_executor executor, std::size_t max_packet)
      : pair_(test::make_memory_link_pair(std::move(executor), max_packet)) {}

  test::MemoryLink& sender_end() { return *pair_.a; }
  test::MemoryLink& receiver_end() { return *pair_.b; }

  PacketLink& sender() override { return *pair_.a; }
  PacketLink& receiver() override { return *pair_.b; }
  // The close runs when the awaitable is awaited, not when this function is called.
  boost::asio::awaitable<void> end_sender() override {
    pair_.a->close();
    co_return;
  }
  boost::asio::awaitable<void> end_receiver() override {
    pair_.b->close();
    co_return;
  }

 private:
  test::MemoryLinkPair pair_;
};

// The factory keeps a reference to the runtime, which must outlive it; each call makes a fresh
// pair.
inline test::MakeLink memory_links(runtime::Runtime& rt, std::size_t max_packet) {
  return [&rt, max_packet] { return std::make_unique<MemoryPair>(rt.executor(), max_packet); };
}

}  // namespace brisvan::transfer::test_memory
