// The peer protocol over a real WebRTC data channel between two peer
// connections of this process, the sender on the offering side.
#include <gtest/gtest.h>

#include "rtc_pair.hpp"
#include "runtime/runtime.hpp"
#include "support/transfer_scenarios.hpp"

namespace brisvan::rtc {
namespace {

namespace asio = boost::asio;

// Ending a side closes its peer connection without draining the channel first,
// as both sessions do.
class RtcLink : public brisvan::test::LinkUnderTest {
 public:
  explicit RtcLink(test::RtcPair pair) : pair_(std::move(pair)) {}

  transfer::PacketLink& sender() override { return *pair_.offer_link; }
  transfer::PacketLink& receiver() override { return *pair_.answer_link; }
  asio::awaitable<void> end_sender() override { co_await close_peer_connection(*pair_.offerer); }
  asio::awaitable<void> end_receiver() override { co_await close_peer_connection(*pair_.answerer); }

 private:
  test::RtcPair pair_;
};

struct TransferOverRtc : ::testing::Test {
  runtime::Runtime rt{2};

  brisvan::test::MakeLink links() {
    return [this] { return std::make_unique<RtcLink>(rt.block_on(test::connect_pair())); };
  }
};

TEST_F(TransferOverRtc, FolderArrivesUnderFreeNames) {
  brisvan::test::check_folder_arrives_under_free_names(rt, links());
}

TEST_F(TransferOverRtc, ResumeMovesOnlyWhatWasMissing) {
  brisvan::test::check_resume_moves_only_what_was_missing(rt, links());
}

TEST_F(TransferOverRtc, NoteLands) { brisvan::test::check_note_lands(rt, links()); }

TEST_F(TransferOverRtc, RefusalsReachTheSender) { brisvan::test::check_refusals_reach_the_sender(rt, links()); }

// The receiver closes its connection right after refusing while a slow sender
// is still far from its checkpoint: its next send fails, and the refusal
// waiting behind it is still found.
TEST_F(TransferOverRtc, RefusalsReachTheSenderWhenTheReceiverLeavesAtOnce) {
  brisvan::test::check_refusals_reach_the_sender(rt, links(), std::chrono::milliseconds(0),
                                                 std::chrono::milliseconds(15));
}

}  // namespace
}  // namespace brisvan::rtc
