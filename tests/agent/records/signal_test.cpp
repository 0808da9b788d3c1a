#include "agent/records/signal.hpp"

#include <gtest/gtest.h>

#include "agent/records/json_forms.hpp"
#include "base/bytes.hpp"
#include "outcome.hpp"

namespace brisvan::records {
namespace {

using test::Case;
using test::outcome;

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return to_json(test::from_buffered_text<Signal>(c.input)); }), c.expected) << c.input;
  }
}

TEST(Signal, Variants) {
  check({
      {R"({"sdp":"v=0","type":"answer"})", R"({"type":"answer","sdp":"v=0"})"},
      {R"({"type":"offer","relay":true,"sdp":"o\n"})", R"({"type":"offer","sdp":"o\n","relay":true})"},
      {R"(["offer","s",false])", R"({"type":"offer","sdp":"s","relay":false})"},
      {R"({"type":"reject"})", R"({"type":"reject"})"},
      {R"({"type":"reject","why":{"deep":[1]}})", R"({"type":"reject"})"},
      {R"(["reject"])", R"({"type":"reject"})"},
      {R"({"type":"local","offer":{"token":"t","certificate":"c","addresses":["10.0.0.7:50123","[fe80::1%3]:443"]}})",
       R"({"type":"local","offer":{"addresses":["10.0.0.7:50123","[fe80::1%3]:443"],"certificate":"c","token":"t"}})"},
      {R"({"type":"local","offer":[[],"",""]})",
       R"({"type":"local","offer":{"addresses":[],"certificate":"","token":""}})"},
      {R"({"type":"local","offer":{"addresses":["[fe80::1%0]:1"],"certificate":"","token":"","x":null}})",
       R"({"type":"local","offer":{"addresses":["[fe80::1]:1"],"certificate":"","token":""}})"},
  });
}

TEST(Signal, TagForms) {
  check({
      {R"({"type":2,"offer":{"addresses":[],"certificate":"","token":""}})",
       R"({"type":"local","offer":{"addresses":[],"certificate":"","token":""}})"},
      {R"([3])", R"({"type":"reject"})"},
      {R"({"type":4})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"type":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.0,"sdp":""})", "error: invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"type":true})", "error: invalid type: boolean `true`, expected variant identifier"},
      {R"({"type":"Offer"})", "error: unknown variant `Offer`, expected one of `offer`, `answer`, `local`, `reject`"},
      {R"({"sdp":""})", "error: missing field `type`"},
      {R"([])", "error: missing field `type`"},
      {R"({"type":"reject","type":"reject"})", "error: duplicate field `type`"},
      {R"("offer")", "error: invalid type: string \"offer\", expected internally tagged enum Signal"},
      {R"(null)", "error: invalid type: null, expected internally tagged enum Signal"},
  });
}

TEST(Signal, StructVariantsRefuseUndeclaredMembers) {
  check({
      {R"({"type":"offer","sdp":""})", "error: missing field `relay`"},
      {R"({"type":"offer","relay":false})", "error: missing field `sdp`"},
      {R"({"type":"offer","sdp":"","relay":false,"ice":1})", "error: unknown field `ice`, expected `sdp` or `relay`"},
      {R"({"type":"answer","x":1,"sdp":""})", "error: unknown field `x`, expected `sdp`"},
      {R"({"type":"local","offer":{"addresses":[],"certificate":"","token":""},"y":0})",
       "error: unknown field `y`, expected `offer`"},
      {R"({"type":"offer","sdp":"","relay":"true"})", "error: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"offer","sdp":1,"relay":true})", "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"answer","sdp":"","sdp":""})", "error: duplicate field `sdp`"},
      {R"(["offer","s"])", "error: invalid length 1, expected struct variant Signal::Offer with 2 elements"},
      {R"(["answer"])", "error: invalid length 0, expected struct variant Signal::Answer with 1 element"},
      {R"(["local"])", "error: invalid length 0, expected struct variant Signal::Local with 1 element"},
      {R"(["answer","s",1])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["reject",1])", "error: invalid length 1, expected 0 elements in sequence"},
  });
}

TEST(Signal, LocalOffer) {
  const std::string head = R"({"type":"local","offer":)";
  check({
      {head + R"({"addresses":[],"certificate":""}})", "error: missing field `token`"},
      {head + R"({"token":""}})", "error: missing field `addresses`"},
      {head + R"({"addresses":[],"addresses":[],"certificate":"","token":""}})", "error: duplicate field `addresses`"},
      {head + R"([[],""]})", "error: invalid length 2, expected struct LocalOffer with 3 elements"},
      {head + R"([[],"","",""]})", "error: invalid length 4, expected 3 elements in sequence"},
      {head + R"("x"})", "error: invalid type: string \"x\", expected struct LocalOffer"},
      {head + R"({"addresses":"10.0.0.7:1","certificate":"","token":""}})",
       "error: invalid type: string \"10.0.0.7:1\", expected a sequence"},
      {head + R"({"addresses":[7],"certificate":"","token":""}})",
       "error: invalid type: integer `7`, expected socket address"},
      {head + R"({"addresses":["10.0.0.7"],"certificate":"","token":""}})", "error: invalid socket address syntax"},
      {head + R"({"addresses":["10.0.0.7:65536"],"certificate":"","token":""}})",
       "error: invalid socket address syntax"},
      {head + R"({"addresses":["010.0.0.7:80"],"certificate":"","token":""}})",
       "error: invalid socket address syntax"},
      {head + R"({"addresses":["host.lan:80"],"certificate":"","token":""}})", "error: invalid socket address syntax"},
      {head + R"({"addresses":[],"certificate":null,"token":""}})", "error: invalid type: null, expected a string"},
  });
}

TEST(Signal, SyntaxErrorsCarryThePosition) {
  check({
      {R"({"type":"reject"} x)", "error: trailing characters at line 1 column 19"},
      {"{\"type\":\"answer\",\n\"sdp\":\"a\nb\"}", "error: control character (\\u0000-\\u001F) found while parsing a "
                                                 "string at line 3 column 0"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
  });
}

}  // namespace
}  // namespace brisvan::records
