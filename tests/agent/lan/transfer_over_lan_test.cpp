// The peer protocol over the real LAN link: TLS over TCP on loopback, the
// sending agent as the TLS server, the receiving one as the client.
#include <gtest/gtest.h>

#include <optional>

#include "lan_fixture.hpp"
#include "support/transfer_scenarios.hpp"

namespace brisvan::lan::test {
namespace {

// Ending a side drops its stream, which closes the connection (no flush, no
// TLS close), as both sessions do.
class LanLink : public brisvan::test::LinkUnderTest {
 public:
  explicit LanLink(std::pair<LanStream, LanStream> streams)
      : sending_(std::move(streams.first)), receiving_(std::move(streams.second)) {}

  transfer::PacketLink& sender() override { return *sending_; }
  transfer::PacketLink& receiver() override { return *receiving_; }
  asio::awaitable<void> end_sender() override {
    sending_.reset();
    co_return;
  }
  asio::awaitable<void> end_receiver() override {
    receiving_.reset();
    co_return;
  }

 private:
  std::optional<LanStream> sending_;
  std::optional<LanStream> receiving_;
};

struct TransferOverLan : LanFixture {
  brisvan::test::MakeLink links() {
    return [this] { return std::make_unique<LanLink>(pair()); };
  }
};

TEST_F(TransferOverLan, FolderArrivesUnderFreeNames) {
  brisvan::test::check_folder_arrives_under_free_names(rt, links());
}

TEST_F(TransferOverLan, ResumeMovesOnlyWhatWasMissing) {
  brisvan::test::check_resume_moves_only_what_was_missing(rt, links());
}

TEST_F(TransferOverLan, NoteLands) { brisvan::test::check_note_lands(rt, links()); }

TEST_F(TransferOverLan, RefusalsReachTheSender) { brisvan::test::check_refusals_reach_the_sender(rt, links()); }

}  // namespace
}  // namespace brisvan::lan::test
