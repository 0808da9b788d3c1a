// The stack's buffers on a user's path: the sending host's own way out is the
// slow link (an htb class), its receiver 40 ms away.
#include "agent/rtc/stack_factories.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "rtc_pair.hpp"
#include "runtime/runtime.hpp"
#include "support/shaped_path.hpp"

namespace brisvan::rtc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t PACKETS = 2048;  // 32 MiB

long kernel_send_buffer_max() {
  std::ifstream in("/proc/sys/net/core/wmem_max");
  long value = 0;
  in >> value;
  return value;
}

// UDP datagrams the calling thread's namespace could not send (SndbufErrors).
long udp_send_buffer_errors() {
  std::ifstream in("/proc/thread-self/net/snmp");
  std::string names, values;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    if (names.empty()) {
      names = line;
    } else {
      values = line;
      break;
    }
  }
  std::istringstream n(names), v(values);
  for (std::string name, value; n >> name && v >> value;) {
    if (name == "SndbufErrors") return std::stol(value);
  }
  throw std::runtime_error("no SndbufErrors in /proc/net/snmp");
}

// Packets the sending host's qdisc dropped.
long qdisc_drops(const brisvan::test::NetworkNamespace& host) {
  const std::string command = "nsenter --net=" + host.path() + " tc -s qdisc show dev eth0";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) throw std::runtime_error("tc failed");
  long drops = 0;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    if (const char* at = std::strstr(line, "(dropped ")) drops += std::strtol(at + 9, nullptr, 10);
  }
  ::pclose(out);
  return drops;
}

asio::awaitable<void> send_all(DataChannelLink& link) {
  const Bytes packet(RTC_CHUNK_SIZE, 0x5a);
  for (std::size_t i = 0; i < PACKETS; ++i) co_await link.send_packet(packet);
  co_await link.finish();
}

asio::awaitable<std::size_t> receive_all(DataChannelLink& link) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < PACKETS; ++i) bytes += (co_await link.recv_packet()).size();
  co_return bytes;
}

// Without room in the send buffer and a window that fits it, every overflow is
// a lost packet to SCTP and the transfer crawls; with them nothing is lost.
TEST(StackFactories, ASlowDelayedFirstLinkLosesNothingAtTheSender) {
  if (kernel_send_buffer_max() < UDP_SEND_BUFFER_BYTES) {
    GTEST_SKIP() << "the kernel caps UDP send buffers below " << UDP_SEND_BUFFER_BYTES << " bytes (net.core.wmem_max)";
  }
  brisvan::test::ShapedPath path({.rate_mbit = 40, .delay_ms = 20});
  path.shape();
  std::optional<runtime::Runtime> sending, receiving;
  {
    brisvan::test::InNamespace in(path.sender());
    sending.emplace(2);
  }
  {
    brisvan::test::InNamespace in(path.receiver());
    receiving.emplace(2);
  }
  auto offerer = sending->block_on(build_peer_connection({}, false));
  auto answerer = receiving->block_on(build_peer_connection({}, false));
  auto pair = sending->block_on(test::join_pair(offerer, answerer));

  long errors_before = 0;
  {
    brisvan::test::InNamespace in(path.sender());
    errors_before = udp_send_buffer_errors();
  }
  // 32 MiB take under 7 s at 40 Mbit/s; the bound only ends a transfer that stalls.
  auto received = asio::co_spawn(receiving->executor(), runtime::with_deadline(120s, receive_all(*pair.answer_link)),
                                 asio::use_future);
  sending->block_on(runtime::with_deadline(120s, send_all(*pair.offer_link)));
  EXPECT_EQ(received.get(), PACKETS * RTC_CHUNK_SIZE);

  {
    brisvan::test::InNamespace in(path.sender());
    EXPECT_EQ(udp_send_buffer_errors() - errors_before, 0);
  }
  EXPECT_EQ(qdisc_drops(path.sender()), 0);
  sending->block_on(close_peer_connection(*pair.offerer));
  receiving->block_on(close_peer_connection(*pair.answerer));
}

}  // namespace
}  // namespace brisvan::rtc
