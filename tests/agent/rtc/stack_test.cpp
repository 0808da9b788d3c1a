// Real peer connections in this process, over loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/rtc/peer_connection.hpp"
#include "agent/rtc/peer_connection_impl.hpp"
#include "base/error.hpp"
#include "rtc_pair.hpp"
#include "runtime/runtime.hpp"
#include "support/coturn.hpp"

namespace brisvan::rtc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// A UDP socket on loopback that reads everything and answers nothing.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed address leaves the port at 0, which makes bind() pick a free one. getsockname()
    // then reads the chosen port back for port().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses fd_ at once. The 50 ms poll timeout makes the loop
    // look at stop_ again even when no packet arrives; a plain blocking recv() would leave the
    // destructor waiting in join().
    reader_ = std::thread([this] {
      char buf[2048];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
          if (::recv(fd_, buf, sizeof buf, 0) > 0) ++received_;
        }
      }
    });
  }
  // The order matters: the flag ends the loop, join() waits for the thread's last use of fd_, and
  // only then is the descriptor closed. Closing it earlier could let the system reuse the number
  // while the thread still polls it.
  ~SilentServer() {
    stop_ = true;
    reader_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int received() const { return received_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread reader_;
};

// The STUN server never answers, so gathering cannot complete and the offer has to come back when
// ICE_GATHER_TIMEOUT runs out, with the host candidates found so far. A count above zero in
// received() shows that the server was really asked. A srflx candidate needs a reply, so none may
// appear.
TEST(StackTest, GatheringEndsAtTheTimeLimitWithHostCandidates) {
  runtime::Runtime rt(2);
  SilentServer silent;
  rt.block_on([&]() -> asio::awaitable<void> {
    std::vector<records::IceServer> servers = {{{"stun:127.0.0.1:" + std::to_string(silent.port())}, "", ""}};
    auto pc = co_await build_peer_connection(servers, false);
    auto start = std::chrono::steady_clock::now();
    auto offer = co_await create_offer_channel(*pc);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, ICE_GATHER_TIMEOUT);
    EXPECT_LT(took, ICE_GATHER_TIMEOUT + 1500ms);
    EXPECT_GT(silent.received(), 0);
    EXPECT_GE(count_of(offer.sdp, "typ host"), 1);
    EXPECT_EQ(count_of(offer.sdp, "typ srflx"), 0);
    co_await close_peer_connection(*pc);
  }());
}

// With no server to ask, only host candidates are gathered, so the offer returns on completion
// instead of waiting for the time limit.
TEST(StackTest, GatheringThatCompletesReturnsAtOnce) {
  runtime::Runtime rt(2);
  rt.block_on([&]() -> asio::awaitable<void> {
    auto pc = co_await build_peer_connection({}, false);
    auto start = std::chrono::steady_clock::now();
    auto offer = co_await create_offer_channel(*pc);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_NE(offer.sdp.find("a=candidate"), std::string::npos);
    EXPECT_NE(offer.sdp.find("127.0.0.1"), std::string::npos);  // loopback host candidates included
    EXPECT_EQ(count_of(offer.sdp, "m="), 1);
    EXPECT_NE(offer.sdp.find("m=application"), std::string::npos);
    co_await close_peer_connection(*pc);
  }());
}

// The expected text is not written into the test. A second call, made directly on the closed
// native connection, supplies the wording that create_offer_channel() must pass on, so a change of
// wording in the library does not break the check.
TEST(StackTest, ClosedPeerConnectionFailsWithTheStacksError) {
  runtime::Runtime rt(2);
  rt.block_on([&]() -> asio::awaitable<void> {
    auto pc = co_await build_peer_connection({}, false);
    co_await close_peer_connection(*pc);
    // Stays empty if nothing is thrown, which the check for a non-empty message below then
    // catches.
    std::string message;
    try {
      co_await create_offer_channel(*pc);
    } catch (const Error& e) {
      message = e.message();
    }
    webrtc::DataChannelInit init;
    auto direct = PeerConnectionTestAccess::native(*pc).CreateDataChannelOrError("brisvan/1", &init);
    EXPECT_FALSE(direct.ok());
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message, direct.error().message());
  }());
}

TEST(StackTest, RefusedIceServerIsTheError) {
  runtime::Runtime rt(2);
  std::vector<records::IceServer> servers = {{{"turn:127.0.0.1:3478"}, "", ""}};  // TURN needs credentials
  std::string message;
  try {
    // The error leaves the coroutine through block_on(), so it is caught out here on the calling
    // thread.
    rt.block_on(build_peer_connection(servers, true));
  } catch (const Error& e) {
    message = e.message();
  }
  EXPECT_FALSE(message.empty());
}

// The labels are near misses: a trailing space, a capital letter and a different word. Only an
// exact match may reach the handover, although these channels are created before the right one.
TEST(StackTest, OtherLabelsAreClosedAndNotHandedOver) {
  runtime::Runtime rt(2);
  rt.block_on([&]() -> asio::awaitable<void> {
    auto offerer = co_await build_peer_connection({}, false);
    auto answerer = co_await build_peer_connection({}, false);
    auto handover = make_channel_handover(co_await asio::this_coro::executor);
    answerer->set_data_channel_handler(on_data_channel_handler(handover));

    // Holding these references lets the test watch the channels' states until they close.
    std::vector<::rtc::scoped_refptr<webrtc::DataChannelInterface>> others;
    for (const char* label : {"brisvan/1 ", "Brisvan/1", "other"}) {
      webrtc::DataChannelInit init;
      auto made = PeerConnectionTestAccess::native(*offerer).CreateDataChannelOrError(label, &init);
      EXPECT_TRUE(made.ok());
      others.push_back(made.MoveValue());
    }
    auto offer = co_await create_offer_channel(*offerer);
    SessionDescription remote_offer{SessionDescription::Type::Offer, offer.sdp};
    co_await set_remote_description(*answerer, std::move(remote_offer));
    auto answer = co_await create_answer(*answerer);
    auto answer_sdp = co_await apply_local_description(*answerer, std::move(answer));
    SessionDescription remote_answer{SessionDescription::Type::Answer, answer_sdp};
    co_await set_remote_description(*offerer, std::move(remote_answer));

    auto link = co_await runtime::with_deadline(10s, handover->receive());
    EXPECT_EQ(link->channel()->label(), "brisvan/1");
    co_await link->wait_open(10s);
    co_await offer.link.wait_open(10s);

    // The answering side closes the others; the offerer sees them close.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (auto& ch : others) {
      // The three channels share one deadline, so the loop takes about 10 s at most, not 10 s for
      // each. Waiting on a timer instead of sleeping leaves the runtime's thread free for other
      // work.
      while (ch->state() != webrtc::DataChannelInterface::kClosed && std::chrono::steady_clock::now() < deadline) {
        asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
        co_await t.async_wait(asio::use_awaitable);
      }
      EXPECT_EQ(ch->state(), webrtc::DataChannelInterface::kClosed) << ch->label();
    }
    // Checked only after the other channels have closed: by then the answering side has dealt with
    // them, so an empty handover means none was passed on.
    EXPECT_FALSE(handover->try_receive());
    EXPECT_EQ(offer.link.channel()->label(), "brisvan/1");
    others.clear();
    co_await close_peer_connection(*offerer);
    co_await close_peer_connection(*answerer);
  }());
}

TEST(StackTest, LastDataBeforeCloseReachesThePeer) {
  runtime::Runtime rt(2);
  rt.block_on([&]() -> asio::awaitable<void> {
    auto pair = co_await test::connect_pair();
    // The answering side writes a burst, drains and closes at once.
    constexpr int count = 400;
    // The fill byte wraps after 256 packets, so packet 256 looks like packet 0. A single lost
    // packet still shows, because the ones after it no longer match their index.
    for (int i = 0; i < count; ++i) {
      Bytes p(RTC_CHUNK_SIZE, static_cast<std::uint8_t>(i));
      co_await pair.answer_link->send_packet(p);
    }
    // Has to come before the close, which could otherwise cut off packets still waiting on this
    // side.
    co_await pair.answer_link->finish();
    co_await close_peer_connection(*pair.answerer);
    // Declared outside the try block so that the failure message can tell how many packets arrived
    // before the error.
    int received = 0;
    try {
      for (; received < count; ++received) {
        auto got = co_await pair.offer_link->recv_packet();
        if (got != Bytes(RTC_CHUNK_SIZE, static_cast<std::uint8_t>(received))) {
          ADD_FAILURE() << "packet " << received << " differs";
          break;
        }
      }
    } catch (const Error& e) {
      ADD_FAILURE() << e.message() << " after " << received << " packets";
    }
    EXPECT_EQ(received, count);
    // Once the data is used up, the next read must fail instead of waiting. If it returned a
    // packet, this string would stay empty and the comparison would fail.
    std::string after;
    try {
      co_await pair.offer_link->recv_packet();
    } catch (const Error& e) {
      after = e.message();
    }
    EXPECT_EQ(after, "Peer disconnected");
    co_await close_peer_connection(*pair.offerer);
  }());
}

TEST(StackTest, RelayOnlyPairIsRelayed) {
  // Declared before the runtime and outside the coroutine, so the TURN server is still running
  // while both connections close.
  brisvan::test::Coturn turn;
  runtime::Runtime rt(2);
  rt.block_on([&]() -> asio::awaitable<void> {
    std::vector<records::IceServer> servers = {{{turn.turn_url()}, turn.user(), turn.password()}};
    auto offerer = co_await build_peer_connection(servers, true);
    auto answerer = co_await build_peer_connection(servers, true);
    // Loopback host candidates would win otherwise.
    for (auto* pc : {offerer.get(), answerer.get()}) {
      // This must precede create_offer_channel(), which gathers the candidates. kRelay leaves only
      // candidates that go through TURN. The current configuration is read, changed and written
      // back, so that the servers and other settings stay as they were.
      auto config = PeerConnectionTestAccess::native(*pc).GetConfiguration();
      config.type = webrtc::PeerConnectionInterface::kRelay;
      EXPECT_TRUE(PeerConnectionTestAccess::native(*pc).SetConfiguration(config).ok());
    }
    auto handover = make_channel_handover(co_await asio::this_coro::executor);
    answerer->set_data_channel_handler(on_data_channel_handler(handover));
    auto offer = co_await create_offer_channel(*offerer);
    // Shows that the TURN server granted an allocation, before any connection is tried.
    EXPECT_NE(offer.sdp.find("typ relay"), std::string::npos);
    SessionDescription remote_offer{SessionDescription::Type::Offer, offer.sdp};
    co_await set_remote_description(*answerer, std::move(remote_offer));
    auto answer = co_await create_answer(*answerer);
    auto answer_sdp = co_await apply_local_description(*answerer, std::move(answer));
    SessionDescription remote_answer{SessionDescription::Type::Answer, answer_sdp};
    co_await set_remote_description(*offerer, std::move(remote_answer));
    auto link = co_await runtime::with_deadline(20s, handover->receive());
    co_await offer.link.wait_open(18s);
    co_await link->wait_open(12s);

    auto pair = co_await selected_candidate_pair(*offerer);
    // EXPECT_TRUE does not stop the test, so the if below guards the access. The ASSERT macros are
    // no option here: they use a plain return, which a coroutine does not allow.
    EXPECT_TRUE(pair);
    if (pair) {
      EXPECT_EQ(pair->local.type, CandidateType::Relay);
    }
    EXPECT_EQ(co_await selected_route(*offerer), records::Route::Relayed);
    EXPECT_EQ(co_await selected_route(*answerer), records::Route::Relayed);

    Bytes hello(100, 0x42);
    co_await offer.link.send_packet(hello);
    EXPECT_EQ(co_await link->recv_packet(), hello);
    co_await close_peer_connection(*offerer);
    co_await close_peer_connection(*answerer);
  }());
}

// No description has been exchanged, so no candidate pair can have been selected; the result
// matches route_of_pair(std::nullopt).
TEST(StackTest, RouteBeforeAnyPairIsDirect) {
  runtime::Runtime rt(2);
  rt.block_on([&]() -> asio::awaitable<void> {
    auto pc = co_await build_peer_connection({}, false);
    EXPECT_EQ(co_await selected_route(*pc), records::Route::Direct);
    co_await close_peer_connection(*pc);
  }());
}

}  // namespace
}  // namespace brisvan::rtc

namespace brisvan::rtc {
namespace {

// A receiver that does not read may hold up its own connection but no other. One pair is filled
// past the capacity of its receiving queue and left unread, the second pair is used meanwhile, and
// only then is the first one drained and checked for loss and order.
TEST(StackTest, FullQueueHoldsOnlyItsOwnPeerConnection) {
  runtime::Runtime rt(4);
  rt.block_on([&]() -> asio::awaitable<void> {
    auto held = co_await test::connect_pair();
    auto other = co_await test::connect_pair();
    // More than the receiving queue holds, and nobody reads yet.
    constexpr int count = static_cast<int>(INCOMING_QUEUE_CAPACITY) + 200;
    for (int i = 0; i < count; ++i) {
      Bytes p(RTC_CHUNK_SIZE, static_cast<std::uint8_t>(i));
      // One byte cannot number more than 256 packets, so the first two bytes carry the index, high
      // byte first: packet 300 starts with 1 and 44.
      p[0] = static_cast<std::uint8_t>(i >> 8);
      co_await held.offer_link->send_packet(p);
    }
    // Nobody has read a packet yet, so finish() must return without waiting for the answering
    // side's reader. Otherwise the test would stop here.
    co_await held.offer_link->finish();
    auto until = std::chrono::steady_clock::now() + 10s;
    // Packets arrive on another thread, so the test polls for up to 10 s until the queue is full.
    // The equality check afterwards also catches a queue that grew past its capacity.
    while (held.answer_link->queued() < INCOMING_QUEUE_CAPACITY && std::chrono::steady_clock::now() < until) {
      asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(held.answer_link->queued(), INCOMING_QUEUE_CAPACITY);

    // The other connection is not held up.
    for (int i = 0; i < 50; ++i) co_await other.offer_link->send_packet(Bytes(1000, 9));
    // These reads have to finish before the held side is drained below; done later, they would no
    // longer show that the two connections are independent.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(co_await other.answer_link->recv_packet(), Bytes(1000, 9));

    // The held side can still send while its queue is full; it goes out once
    // the stack's thread is free again.
    Bytes ack(10, 0xAC);
    co_await held.answer_link->send_packet(ack);

    int received = 0;
    for (; received < count; ++received) {
      auto got = co_await held.answer_link->recv_packet();
      // Compares the size and the two index bytes, which is enough to notice a lost, repeated or
      // reordered packet. The break leaves received below count, so the check after the loop fails
      // as well.
      if (got.size() != RTC_CHUNK_SIZE || got[0] != static_cast<std::uint8_t>(received >> 8) ||
          got[1] != static_cast<std::uint8_t>(received)) {
        ADD_FAILURE() << "packet " << received << " differs";
        break;
      }
    }
    EXPECT_EQ(received, count);
    // Read only after the loop has emptied the queue, since the ack may not leave the held side
    // before that.
    EXPECT_EQ(co_await held.offer_link->recv_packet(), ack);
    for (auto* pc : {held.offerer.get(), held.answerer.get(), other.offerer.get(), other.answerer.get()}) {
      co_await close_peer_connection(*pc);
    }
  }());
}

}  // namespace
}  // namespace brisvan::rtc
