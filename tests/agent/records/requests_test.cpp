#include "agent/records/requests.hpp"

#include <gtest/gtest.h>

#include "agent/records/json_forms.hpp"
#include "base/bytes.hpp"
#include "outcome.hpp"

namespace brisvan::records {
namespace {

using test::Case;
using test::outcome;
namespace http = boost::beast::http;

#define UA "67e55044-10b1-426f-9247-bb680e5fe0c8"

TEST(RedeemBody, SetsCompactBodyAndContentType) {
  http::request<http::string_body> request{http::verb::post, "/api/redeem", 11};
  request.body() = "old";
  set_redeem_body(request, "0123456789abcdefABCDEF0123456789");
  EXPECT_EQ(request.body(), R"({"code":"0123456789abcdefABCDEF0123456789"})");
  EXPECT_EQ(request.body().size(), 43u);
  EXPECT_EQ(request[http::field::content_type], "application/json");

  http::request<http::string_body> typed{http::verb::post, "/api/redeem", 11};
  typed.set(http::field::content_type, "text/plain");
  set_redeem_body(typed, "a\"\\");
  EXPECT_EQ(typed.body(), R"({"code":"a\"\\"})");
  EXPECT_EQ(typed[http::field::content_type], "text/plain");
  EXPECT_EQ(std::distance(typed.find(http::field::content_type), typed.end()), 1);
}

TEST(EnrollBody, WritesMembersInOrder) {
  EXPECT_EQ(to_json(EnrollRequest{"0123456789abcdef", "PC \u00e9", DeviceKind::Windows}),
            R"({"code":"0123456789abcdef","name":"PC )" "\xc3\xa9" R"(","kind":"windows"})");
}

void check_pick(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return to_json(parse_pick_target(as_bytes(c.input))); }), c.expected) << c.input;
  }
}

const std::string FILES = R"({"to":")" UA R"(","picker":"files"})";
const std::string FOLDER = R"({"to":")" UA R"(","picker":"folder"})";

TEST(PickTarget, Forms) {
  check_pick({
      {FILES, FILES},
      {R"( {"picker":"folder","x":[{}],"to":"67E55044-10B1-426F-9247-BB680E5FE0C8"} )", FOLDER},
      {R"([")" UA R"(","files"])", FILES},
      {R"([")" UA R"("])", "error: invalid length 1, expected struct PickTarget with 2 elements at line 1 column 40"},
      {R"([")" UA R"(","files",1])", "error: trailing characters at line 1 column 49"},
      {R"({"picker":"files"})", "error: missing field `to` at line 1 column 18"},
      {R"({})", "error: missing field `to` at line 1 column 2"},
      {R"({"to":")" UA R"("})", "error: missing field `picker` at line 1 column 45"},
      {R"({"to":")" UA R"(","to":")" UA R"("})", "error: duplicate field `to` at line 1 column 49"},
      {"null", "error: invalid type: null, expected struct PickTarget at line 1 column 4"},
      {FILES + "x", "error: trailing characters at line 1 column 63"},
  });
}

TEST(PickTarget, PickerKind) {
  const std::string head = R"({"to":")" UA R"(","picker":)";
  check_pick({
      {head + R"({"folder":null}})", FOLDER},
      {head + R"( { "files" : null } })", FILES},
      {head + R"("Files"})", "error: unknown variant `Files`, expected `files` or `folder` at line 1 column 61"},
      {head + R"({"Folder":null}})", "error: unknown variant `Folder`, expected `files` or `folder` at line 1 column 63"},
      {head + R"({}})", "error: expected value at line 1 column 56"},
      {head + R"({"folder":null,"files":null}})", "error: expected value at line 1 column 68"},
      {head + R"({"folder":1}})", "error: invalid type: integer `1`, expected unit at line 1 column 65"},
      {head + R"({"folder":nul}})", "error: expected ident at line 1 column 68"},
      {head + R"({"folder"})", "error: expected `:` at line 1 column 64"},
      {head + R"({7:null}})", "error: key must be a string at line 1 column 56"},
      {head + R"(1})", "error: expected value at line 1 column 55"},
      {head + R"(null})", "error: expected value at line 1 column 55"},
      {head, "error: EOF while parsing a value at line 1 column 54"},
  });
}

}  // namespace
}  // namespace brisvan::records
