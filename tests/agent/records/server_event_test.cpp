#include "agent/records/server_event.hpp"

#include <gtest/gtest.h>

#include "agent/records/json_forms.hpp"
#include "outcome.hpp"

namespace brisvan::records {
namespace {

using test::Case;
using test::outcome;

std::string read_event(const std::string& text) {
  return outcome([&] { return to_json(parse_server_event(text)); });
}

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(read_event(c.input), c.expected) << c.input;
}

#define UA "67e55044-10b1-426f-9247-bb680e5fe0c8"
#define UB "a0b1c2d3-e4f5-4617-8899-aabbccddeeff"

TEST(ServerEvent, TagMayStandAnywhere) {
  check({
      {R"({"session":")" UA R"(","type":"unavailable"})", R"({"type":"unavailable","session":")" UA R"("})"},
      {R"({"type":"unavailable","session":")" UA R"("})", R"({"type":"unavailable","session":")" UA R"("})"},
      {R"({"from":")" UA R"(","session":")" UB R"(","signal":{"type":"reject"},"type":"signal"})",
       R"({"type":"signal","from":")" UA R"(","session":")" UB R"(","signal":{"type":"reject"}})"},
      {" \t\r\n{\"type\":\"ready\",\"ice_servers\":[]} \n", R"({"type":"ready","ice_servers":[]})"},
      {R"({"type":"devices","devices":[]})", R"({"type":"devices","devices":[]})"},
  });
}

TEST(ServerEvent, SkipsUndeclaredMembersButChecksTheirSyntax) {
  check({
      {R"({"type":"unavailable","devices":[1,{"a":null}],"session":")" UA R"("})",
       R"({"type":"unavailable","session":")" UA R"("})"},
      {R"({"x":[1,2,],"type":"unavailable","session":")" UA R"("})", "error: trailing comma at line 1 column 11"},
      {R"({"type":"unavailable","session":")" UA R"(","x":tru})", "error: expected ident at line 1 column 79"},
  });
}

TEST(ServerEvent, TagErrors) {
  check({
      {R"({"type":"Ready","ice_servers":[]})",
       "error: unknown variant `Ready`, expected one of `ready`, `devices`, `signal`, `activity`, `unavailable` at "
       "line 1 column 15"},
      {R"({"type":"nope"})",
       "error: unknown variant `nope`, expected one of `ready`, `devices`, `signal`, `activity`, `unavailable` at "
       "line 1 column 14"},
      {R"({"type":0,"ice_servers":[]})", "error: invalid type: integer `0`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "error: invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":{}})", "error: invalid type: map, expected variant identifier at line 1 column 8"},
      {R"({"ice_servers":[]})", "error: missing field `type` at line 1 column 18"},
      {R"({"type":"ready","type":"ready","ice_servers":[]})", "error: duplicate field `type` at line 1 column 22"},
      // A phase-two fault before the second tag is not the one reported.
      {R"({"type":"unavailable","session":"bad","type":"unavailable"})",
       "error: duplicate field `type` at line 1 column 44"},
      {"[]", "error: missing field `type` at line 1 column 2"},
  });
}

TEST(ServerEvent, TopLevelValues) {
  check({
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"   ", "error: EOF while parsing a value at line 1 column 3"},
      {"null", "error: invalid type: null, expected internally tagged enum ServerEvent at line 1 column 4"},
      {"\"ready\"", "error: invalid type: string \"ready\", expected internally tagged enum ServerEvent at line 1 column 7"},
      {"12", "error: invalid type: integer `12`, expected internally tagged enum ServerEvent at line 1 column 2"},
      {"true", "error: invalid type: boolean `true`, expected internally tagged enum ServerEvent at line 1 column 4"},
      {"x", "error: expected value at line 1 column 1"},
      {R"({"type":"devices","devices":[]}x)", "error: trailing characters at line 1 column 32"},
      {R"({"type":"devices","devices":[]}{})", "error: trailing characters at line 1 column 32"},
  });
}

TEST(ServerEvent, ArrayForm) {
  check({
      {R"(["unavailable",")" UA R"("])", R"({"type":"unavailable","session":")" UA R"("})"},
      {R"(["ready"])", "error: invalid length 0, expected struct variant ServerEvent::Ready with 1 element"},
      {R"(["signal",")" UA R"("])", "error: invalid length 1, expected struct variant ServerEvent::Signal with 3 elements"},
      {R"(["activity"])", "error: invalid length 0, expected struct variant ServerEvent::Activity with 2 elements"},
      {R"(["unavailable",")" UA R"(",1])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["devices",[[")" UA R"(","pc",{"phone":{}},false]]])",
       R"({"type":"devices","devices":[{"id":")" UA R"(","name":"pc","kind":"phone","online":false}]})"},
  });
}

TEST(ServerEvent, VariantMembers) {
  check({
      {R"({"type":"ready"})", "error: missing field `ice_servers`"},
      {R"({"type":"signal","signal":{"type":"reject"}})", "error: missing field `from`"},
      {R"({"type":"signal","from":")" UA R"(","signal":{"type":"reject"}})", "error: missing field `session`"},
      {R"({"type":"unavailable","session":")" UA R"(","session":")" UA R"("})", "error: duplicate field `session`"},
      {R"({"type":"unavailable","session":"x"})",
       "error: UUID parsing failed: invalid length: found 1"},
      {R"({"type":"unavailable","session":7})", "error: invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"type":"ready","ice_servers":null})", "error: invalid type: null, expected a sequence"},
      {R"({"type":"ready","ice_servers":{}})", "error: invalid type: map, expected a sequence"},
      {R"({"type":"devices","devices":null})", "error: invalid type: null, expected a sequence"},
      {R"({"type":"activity","device":")" UA R"(","activity":{"id":")" UA R"(","peer":")" UB
       R"(","state":"sending","done":1,"total":2}})",
       R"({"type":"activity","device":")" UA R"(","activity":{"id":")" UA R"(","peer":")" UB
       R"(","state":"sending","route":null,"done":1,"total":2}})"},
      // A nested tagged record may name its variant by index.
      {R"({"type":"signal","from":")" UA R"(","session":")" UB R"(","signal":{"type":3}})",
       R"({"type":"signal","from":")" UA R"(","session":")" UB R"(","signal":{"type":"reject"}})"},
      {R"({"type":"signal","from":")" UA R"(","session":")" UB R"(","signal":[0,"s",true]})",
       R"({"type":"signal","from":")" UA R"(","session":")" UB R"(","signal":{"type":"offer","sdp":"s","relay":true}})"},
      {R"({"type":"signal","from":")" UA R"(","session":")" UB R"(","signal":{"type":"offer","sdp":"s","relay":true,"x":1}})",
       "error: unknown field `x`, expected `sdp` or `relay`"},
      // Uuids in any accepted form come back lower case with hyphens.
      {R"({"type":"unavailable","session":"{67E55044-10B1-426F-9247-BB680E5FE0C8}"})",
       R"({"type":"unavailable","session":")" UA R"("})"},
      {R"({"type":"unavailable","session":"urn:uuid:67e5504410b1426f9247bb680e5fe0c8"})",
       "error: UUID parsing failed: invalid length: found 41"},
  });
}

TEST(ServerEvent, IceServers) {
  check({
      {R"({"type":"ready","ice_servers":[{"urls":["stun:a"]}]})",
       R"({"type":"ready","ice_servers":[{"urls":["stun:a"],"username":"","credential":""}]})"},
      {R"({"type":"ready","ice_servers":[{"credential":"c","x":{"y":[]},"urls":[],"username":"u"}]})",
       R"({"type":"ready","ice_servers":[{"urls":[],"username":"u","credential":"c"}]})"},
      {R"({"type":"ready","ice_servers":[[["turn:b"]]]})",
       R"({"type":"ready","ice_servers":[{"urls":["turn:b"],"username":"","credential":""}]})"},
      {R"({"type":"ready","ice_servers":[[["turn:b"],"u"]]})",
       R"({"type":"ready","ice_servers":[{"urls":["turn:b"],"username":"u","credential":""}]})"},
      {R"({"type":"ready","ice_servers":[[]]})", "error: invalid length 0, expected struct IceServer with 3 elements"},
      {R"({"type":"ready","ice_servers":[[[],"","",""]]})", "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"ready","ice_servers":[{"urls":[],"username":null}]})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"ready","ice_servers":[{"urls":"stun:a"}]})",
       "error: invalid type: string \"stun:a\", expected a sequence"},
      {R"({"type":"ready","ice_servers":[{"urls":[1]}]})", "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"ready","ice_servers":[{"username":"u"}]})", "error: missing field `urls`"},
      {R"({"type":"ready","ice_servers":[{"urls":[],"urls":[]}]})", "error: duplicate field `urls`"},
      {R"({"type":"ready","ice_servers":[{"urls":[]},7]})", "error: invalid type: integer `7`, expected struct IceServer"},
  });
}

TEST(ServerEvent, Devices) {
  const std::string head = R"({"type":"devices","devices":[{"id":")" UA R"(","name":"","online":true,"kind":)";
  check({
      {head + R"("windows"}]})",
       R"({"type":"devices","devices":[{"id":")" UA R"(","name":"","kind":"windows","online":true}]})"},
      {head + R"({"phone":null}}]})",
       R"({"type":"devices","devices":[{"id":")" UA R"(","name":"","kind":"phone","online":true}]})"},
      {head + R"({"browser":{}}}]})",
       R"({"type":"devices","devices":[{"id":")" UA R"(","name":"","kind":"browser","online":true}]})"},
      {head + R"("Windows"}]})", "error: unknown variant `Windows`, expected one of `windows`, `phone`, `browser`"},
      {head + R"({"phone":5}}]})", "error: invalid type: integer `5`, expected unit"},
      {head + R"({"phone":{"a":1}}}]})", "error: invalid type: map, expected unit"},
      {head + R"({}}]})", "error: invalid value: map, expected map with a single key"},
      {head + R"({"phone":null,"browser":null}}]})", "error: invalid value: map, expected map with a single key"},
      {head + R"(0}]})", "error: invalid type: integer `0`, expected string or map"},
      {head + R"(null}]})", "error: invalid type: null, expected string or map"},
      {R"({"type":"devices","devices":[{"id":")" UA R"(","name":"n","kind":"phone","online":1}]})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"devices","devices":[{"id":")" UA R"(","kind":"phone","online":true}]})",
       "error: missing field `name`"},
      {R"({"type":"devices","devices":[[")" UA R"(","n","phone"]]})",
       "error: invalid length 3, expected struct Device with 4 elements"},
      {R"({"type":"devices","devices":[[")" UA R"(","n","phone",true,1]]})",
       "error: invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"devices","devices":["pc"]})", "error: invalid type: string \"pc\", expected struct Device"},
  });
}

}  // namespace
}  // namespace brisvan::records

namespace brisvan::records {
namespace {

std::string nested_event(int levels) {
  // The event's own object is one level; the rest nest inside an undeclared member.
  return R"({"type":"unavailable","session":"67e55044-10b1-426f-9247-bb680e5fe0c8","x":)" +
         std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(ServerEvent, DepthCountsEverythingInsideTheEvent) {
  EXPECT_EQ(read_event(nested_event(127)),
            R"({"type":"unavailable","session":"67e55044-10b1-426f-9247-bb680e5fe0c8"})");
  auto deeper = read_event(nested_event(128));
  EXPECT_EQ(deeper.substr(0, deeper.find(" at ")), "error: recursion limit exceeded");
}

}  // namespace
}  // namespace brisvan::records
