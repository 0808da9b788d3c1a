/*
 * Pins the JSON that the agent sends to the server, then checks that signals and activity reports
 * survive a round trip. The first test compares whole texts, so member order, spacing and escapes
 * all count. The second writes records with the client writer, puts the result inside a server
 * event and expects an equal record from the event reader. Both directions therefore have to agree
 * on the form of these shared records.
 */
#include "agent/records/client_message.hpp"

#include <gtest/gtest.h>

#include "agent/records/json_forms.hpp"
#include "agent/records/server_event.hpp"
#include "base/bytes.hpp"
#include "outcome.hpp"

namespace brisvan::records {
namespace {

#define UA "67e55044-10b1-426f-9247-bb680e5fe0c8"
#define UB "a0b1c2d3-e4f5-4617-8899-aabbccddeeff"

Uuid ua() { return parse_uuid(UA); }
Uuid ub() { return parse_uuid(UB); }

std::string text(const ClientMessage& m) {
  auto bytes = client_message_to_json(m);
  return std::string(bytes.begin(), bytes.end());
}

TEST(ClientMessage, ExactTexts) {
  struct Row {
    ClientMessage message;
    std::string expected;
  };
  LocalOffer offer{{socket_address_from_text("10.0.0.7:50123"), socket_address_from_text("[fe80::1c2:3%7]:9")},
                   "MIIB+/==",
                   "ab"};
  const Row rows[] = {
      {{ClientMessage::Login{ua(), "a\"b\\c\u00e9\t\x01"}},
       R"({"type":"login","id":")" UA R"(","token":"a\"b\\c)" "\xc3\xa9" R"(\t\u0001"})"},
      {{ClientMessage::Login{Uuid{}, ""}},
       R"({"type":"login","id":"00000000-0000-0000-0000-000000000000","token":""})"},
      {{ClientMessage::Signal{ua(), ub(), Signal{Signal::Reject{}}}},
       R"({"type":"signal","to":")" UA R"(","session":")" UB R"(","signal":{"type":"reject"}})"},
      {{ClientMessage::Signal{ua(), ub(), Signal{Signal::Local{offer}}}},
       R"({"type":"signal","to":")" UA R"(","session":")" UB
       R"(","signal":{"type":"local","offer":{"addresses":["10.0.0.7:50123","[fe80::1c2:3%7]:9"],)"
       R"("certificate":"MIIB+/==","token":"ab"}}})"},
      {{ClientMessage::Signal{ua(), ub(), Signal{Signal::Local{LocalOffer{}}}}},
       R"({"type":"signal","to":")" UA R"(","session":")" UB
       R"(","signal":{"type":"local","offer":{"addresses":[],"certificate":"","token":""}}})"},
      {{ClientMessage::Signal{ua(), ub(), Signal{Signal::Offer{"v=0\r\n", true}}}},
       R"({"type":"signal","to":")" UA R"(","session":")" UB R"(","signal":{"type":"offer","sdp":"v=0\r\n","relay":true}})"},
      {{ClientMessage::Activity{Activity{ua(), ub(), ActivityState::Preparing, std::nullopt, 0, 0}}},
       R"({"type":"activity","activity":{"id":")" UA R"(","peer":")" UB
       R"(","state":"preparing","route":null,"done":0,"total":0}})"},
      {{ClientMessage::Activity{Activity{ua(), ub(), ActivityState::Sending, Route::Relayed, 1048576, 5242880}}},
       R"({"type":"activity","activity":{"id":")" UA R"(","peer":")" UB
       R"(","state":"sending","route":"relayed","done":1048576,"total":5242880}})"},
  };
  for (const auto& row : rows) EXPECT_EQ(text(row.message), row.expected);
}

TEST(ClientMessage, SignalsAndReportsReadBack) {
  // The addresses cover the largest 32-bit scope id, 4294967295, and an IPv4-mapped IPv6 address,
  // which must not turn into a plain IPv4 one on the way.
  const Signal signals[] = {
      {Signal::Offer{"o", false}},
      {Signal::Answer{"a\u00e9\n"}},
      {Signal::Local{LocalOffer{{socket_address_from_text("[fe80::1%4294967295]:0"),
                                 socket_address_from_text("[::ffff:1.2.3.4]:5"), socket_address_from_text("1.2.3.4:5")},
                                "c",
                                "t"}}},
      {Signal::Reject{}},
  };
  for (const auto& s : signals) {
    auto written = text(ClientMessage{ClientMessage::Signal{ua(), ub(), s}});
    // Cuts out the signal's own text. The searched key is 9 characters long, and its colon keeps
    // it from matching the earlier "type":"signal". The signal is the last member, so dropping the
    // final brace of the message leaves just its value.
    auto signal_text = written.substr(written.find("\"signal\":") + 9);
    signal_text.pop_back();
    auto event = parse_server_event(R"({"type":"signal","from":")" UA R"(","session":")" UB R"(","signal":)" +
                                    signal_text + "}");
    EXPECT_EQ(std::get<ServerEvent::Signal>(event.value).signal, s) << written;
    // Also reads the signal alone through its codec, without the event around it.
    EXPECT_EQ(test::from_buffered_text<Signal>(to_json(s)), s);
  }
  for (auto state : {ActivityState::Preparing, ActivityState::Connecting, ActivityState::Sending,
                     ActivityState::Receiving, ActivityState::Waiting, ActivityState::Complete,
                     ActivityState::Failed}) {
    for (std::optional<Route> route : {std::optional<Route>{}, std::optional{Route::Lan},
                                       std::optional{Route::Direct}, std::optional{Route::Relayed}}) {
      // Seven states times four routes make 28 reports, each with the largest u64 as total, a
      // value that would lose digits if it passed through a double.
      Activity report{ua(), ub(), state, route, 5, 18446744073709551615u};
      auto event = parse_server_event(R"({"type":"activity","device":")" UA R"(","activity":)" + to_json(report) + "}");
      EXPECT_EQ(std::get<ServerEvent::Activity>(event.value).activity, report) << to_json(report);
    }
  }
}

}  // namespace
}  // namespace brisvan::records
