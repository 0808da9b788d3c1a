/*
 * Checks how a reply listing ICE servers is read: read_reply parses the body, writes each server
 * back and joins them into one JSON array, so a row compares a whole list at once. A failure
 * anywhere in the body replaces the list with the error text.
 */
#include "agent/records/ice_server.hpp"

#include <gtest/gtest.h>

#include "agent/records/json_forms.hpp"
#include "base/bytes.hpp"
#include "outcome.hpp"

namespace brisvan::records {
namespace {

using test::Case;
using test::outcome;

std::string read_reply(const std::string& body) {
  return outcome([&] {
    std::string out = "[";
    for (const auto& server : parse_ice_servers(as_bytes(body))) {
      // The text starts with "[", so a length above 1 means that a server was already added and a
      // comma is due.
      if (out.size() > 1) out += ",";
      out += to_json(server);
    }
    return out + "]";
  });
}

TEST(IceServersReply, Forms) {
  // Only `urls` is required. A missing username or credential becomes an empty string, but an
  // explicit null is an error. In array form the trailing members may be left out too, while a
  // fourth is refused: in [[[],"","",""]] it starts at column 12, the position reported.
  const Case cases[] = {
      {"[]", "[]"},
      {" \n[ \t] \r\n", "[]"},
      {R"([{"urls":["stun:s:3478"]},{"urls":["turn:t"],"username":"u","credential":"c","x":{"y":1}}])",
       R"([{"urls":["stun:s:3478"],"username":"","credential":""},{"urls":["turn:t"],"username":"u","credential":"c"}])"},
      {R"([[["turn:t"],"u"]])", R"([{"urls":["turn:t"],"username":"u","credential":""}])"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"{}", "error: invalid type: map, expected a sequence at line 1 column 0"},
      {R"("x")", "error: invalid type: string \"x\", expected a sequence at line 1 column 3"},
      {"[] x", "error: trailing characters at line 1 column 4"},
      {"[{}]", "error: missing field `urls` at line 1 column 3"},
      {R"([{"urls":[]},])", "error: trailing comma at line 1 column 14"},
      {R"([{"urls":[]})", "error: EOF while parsing a list at line 1 column 12"},
      {R"([{"urls":[]} {"urls":[]}])", "error: expected `,` or `]` at line 1 column 14"},
      {R"([{"urls":"stun:s"}])", "error: invalid type: string \"stun:s\", expected a sequence at line 1 column 17"},
      {R"([{"urls":[],"username":null}])", "error: invalid type: null, expected a string at line 1 column 27"},
      {R"([{"urls":[],"urls":[]}])", "error: duplicate field `urls` at line 1 column 18"},
      {R"([[]])", "error: invalid length 0, expected struct IceServer with 3 elements at line 1 column 3"},
      {R"([[[],"","",""]])", "error: trailing characters at line 1 column 12"},
      {R"([7])", "error: invalid type: integer `7`, expected struct IceServer at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_reply(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace brisvan::records
