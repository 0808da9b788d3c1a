// 512 MiB in 16 KiB messages between two peer connections in this process: our
// data-channel link beside the same peer connections driven straight through
// libwebrtc's data-channel API with the same flow control.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "agent/rtc/data_channel_link.hpp"
#include "agent/rtc/incoming_channel.hpp"
#include "agent/rtc/peer_connection.hpp"
#include "runtime/deadline.hpp"
#include "runtime/runtime.hpp"

#include "rtc_limit.hpp"

namespace {

namespace asio = boost::asio;
namespace brtc = brisvan::rtc;
namespace runtime = brisvan::runtime;
using brisvan::Bytes;
using namespace std::chrono_literals;

// Times 512 MiB sent one way between two peer connections, once through the project's data-channel
// link and once through rtc_channel_limit with the same total. Every iteration of the link
// benchmark builds, negotiates and closes its own pair, so the time includes setup and teardown as
// well as the transfer. The process moves into a network namespace with only loopback before the
// benchmarks start, and exits if it cannot.
constexpr std::size_t TOTAL = std::size_t{512} << 20;
constexpr std::size_t PACKETS = TOTAL / brtc::RTC_CHUNK_SIZE;

void rtc_link_ours(benchmark::State& state) {
  runtime::Runtime rt(4);
  for (auto _ : state) {
    rt.block_on([]() -> asio::awaitable<void> {
      auto offerer = co_await brtc::build_peer_connection({}, false);
      auto answerer = co_await brtc::build_peer_connection({}, false);
      auto handover = brtc::make_channel_handover(co_await asio::this_coro::executor);
      // The handler is in place before any description is exchanged, so the answerer cannot miss
      // the channel that the offerer opens.
      answerer->set_data_channel_handler(brtc::on_data_channel_handler(handover));
      auto offer = co_await brtc::create_offer_channel(*offerer);
      brtc::SessionDescription remote_offer{brtc::SessionDescription::Type::Offer, offer.sdp};
      co_await brtc::set_remote_description(*answerer, std::move(remote_offer));
      auto answer = co_await brtc::create_answer(*answerer);
      // The text returned here, not the answer as created, goes to the offerer. No candidates are
      // passed separately, so the descriptions are all that each side learns of the other.
      auto answer_sdp = co_await brtc::apply_local_description(*answerer, std::move(answer));
      brtc::SessionDescription remote_answer{brtc::SessionDescription::Type::Answer, answer_sdp};
      co_await brtc::set_remote_description(*offerer, std::move(remote_answer));
      auto link = co_await runtime::with_deadline(20s, handover->receive());
      co_await offer.link.wait_open(18s);
      co_await link->wait_open(12s);

      Bytes packet(brtc::RTC_CHUNK_SIZE, 0x5a);
      auto send_all = [&]() -> asio::awaitable<void> {
        for (std::size_t i = 0; i < PACKETS; ++i) co_await offer.link.send_packet(packet);
      };
      auto receive_all = [&]() -> asio::awaitable<void> {
        std::size_t bytes = 0;
        while (bytes < TOTAL) bytes += (co_await link->recv_packet()).size();
      };
      using namespace asio::experimental::awaitable_operators;
      // Both must run at once, as the sender can be held back until the receiver drains data. If
      // one throws, the other is cancelled.
      co_await (send_all() && receive_all());
      // A zero drain timeout is enough, since the receiver has already counted all the bytes.
      co_await brtc::close_peer_connection(*offerer, {.drain_timeout = 0s});
      co_await brtc::close_peer_connection(*answerer, {.drain_timeout = 0s});
    }());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

void rtc_link_limit(benchmark::State& state) { brisvan::bench::rtc_channel_limit(state, TOTAL); }

BENCHMARK(rtc_link_ours)->Name("rtc_link/ours")->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(rtc_link_limit)->Name("rtc_link/limit")->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Only loopback: a network namespace of our own (as root, or through a user namespace).
bool isolate_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // The ids are read before the new user namespace exists; inside it they show as the overflow
    // id until the maps are written.
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // Without privileges, the kernel accepts gid_map only after setgroups is denied. Each
    // temporary stream is flushed and closed at its semicolon, which keeps this order.
    std::ofstream("/proc/self/setgroups") << "deny";
    // For user 1000 this writes "0 1000 1": one id, with root inside standing for 1000 outside.
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  // A new namespace starts with loopback down. IFF_UP is added to the flags just read, so the
  // others are kept.
  req.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  if (fd >= 0) ::close(fd);
  return up;
}

}  // namespace

int main(int argc, char** argv) {
  // This must precede any thread: unshare moves only the calling thread to the new network, later
  // threads inherit it, and a multithreaded process may not create a user namespace.
  if (!isolate_network()) {
    std::fprintf(stderr, "rtc_bench: cannot restrict the network to loopback\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
