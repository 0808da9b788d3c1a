/*
 * Checks how the agent reads activity reports, by sending JSON through the event reader and
 * comparing the record written back, or the error text. Each row passes from check to
 * read_activity, which wraps the report in an event and lets outcome turn a thrown error into a
 * string. Accepted spellings of one report must all give the same normal text. Error texts here
 * carry no line or column, unlike those for the config and job files.
 */
#include "agent/records/activity.hpp"

#include <gtest/gtest.h>

#include "agent/records/json_forms.hpp"
#include "agent/records/server_event.hpp"
#include "outcome.hpp"

namespace brisvan::records {
namespace {

using test::Case;
using test::outcome;

// A macro and not a constant, because the compiler joins only adjacent literals. The JSON quotes
// around the id come from the raw strings on either side of it.
#define UA "67e55044-10b1-426f-9247-bb680e5fe0c8"
#define UB "a0b1c2d3-e4f5-4617-8899-aabbccddeeff"

// Reports reach the agent only inside an activity event.
std::string read_activity(const std::string& report) {
  // The parse and std::get both run inside the callable, so an exception from either becomes a
  // string to compare and the rest of the table still runs.
  return outcome([&] {
    auto event = parse_server_event(R"({"type":"activity","device":")" UA R"(","activity":)" + report + "}");
    return to_json(std::get<ServerEvent::Activity>(event.value).activity);
  });
}

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(read_activity(c.input), c.expected) << c.input;
}

const std::string NO_ROUTE = R"({"id":")" UA R"(","peer":")" UB R"(","state":"sending","route":null,"done":1,"total":2})";

// An absent route and a null one read alike and are both written as null. A name may also come as
// a map with that one key, so {"lan":{}} gives "lan"; names are case sensitive.
TEST(Activity, Route) {
  const std::string ids = R"("id":")" UA R"(","peer":")" UB R"(")";
  check({
      {"{" + ids + R"(,"state":"sending","done":1,"total":2})", NO_ROUTE},
      {"{" + ids + R"(,"state":"sending","route":null,"done":1,"total":2})", NO_ROUTE},
      {"{" + ids + R"(,"state":"sending","route":"relayed","done":1,"total":2})",
       R"({"id":")" UA R"(","peer":")" UB R"(","state":"sending","route":"relayed","done":1,"total":2})"},
      {"{" + ids + R"(,"state":"sending","route":{"lan":{}},"done":1,"total":2})",
       R"({"id":")" UA R"(","peer":")" UB R"(","state":"sending","route":"lan","done":1,"total":2})"},
      {"{" + ids + R"(,"state":"sending","route":null,"route":null,"done":1,"total":2})",
       "error: duplicate field `route`"},
      {"{" + ids + R"(,"state":"sending","route":5,"done":1,"total":2})",
       "error: invalid type: integer `5`, expected string or map"},
      {"{" + ids + R"(,"state":"sending","route":"LAN","done":1,"total":2})",
       "error: unknown variant `LAN`, expected one of `lan`, `direct`, `relayed`"},
  });
}

// The array form needs all six members in written order, with null for no route. When several
// members are absent the first in that order is named: a report without id and total complains of
// `id`. The largest u64, 18446744073709551615, is accepted for done even with a total of 0, so the
// two are not compared.
TEST(Activity, MembersAndForms) {
  const std::string ids = R"("id":")" UA R"(","peer":")" UB R"(")";
  check({
      {"{" + ids + R"(,"state":"sending","done":1})", "error: missing field `total`"},
      {R"({"peer":")" UB R"(","state":"sending","done":1})", "error: missing field `id`"},
      {"{" + ids + R"(,"extra":[{}],"state":"sending","done":1,"total":2})", NO_ROUTE},
      {R"([")" UA R"(",")" UB R"(","sending",null,1,2])", NO_ROUTE},
      {R"([")" UA R"(",")" UB R"(","sending",null,1])",
       "error: invalid length 5, expected struct Activity with 6 elements"},
      {R"([")" UA R"(",")" UB R"(","sending",null,1,2,3])", "error: invalid length 7, expected 6 elements in sequence"},
      {R"("x")", "error: invalid type: string \"x\", expected struct Activity"},
      {"{" + ids + R"(,"state":"sending","done":-1,"total":2})", "error: invalid value: integer `-1`, expected u64"},
      {"{" + ids + R"(,"state":"sending","done":1.5,"total":2})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {"{" + ids + R"(,"state":"sending","done":"1","total":2})", "error: invalid type: string \"1\", expected u64"},
      {"{" + ids + R"(,"state":"sending","done":18446744073709551615,"total":0})",
       R"({"id":")" UA R"(","peer":")" UB R"(","state":"sending","route":null,"done":18446744073709551615,"total":0})"},
  });
}

// As a map, a state takes exactly one key, whose value may be null or an empty map but not a
// number.
TEST(Activity, State) {
  const std::string ids = R"({"id":")" UA R"(","peer":")" UB R"(","done":1,"total":2,"state":)";
  check({
      {ids + R"({"sending":null}})", NO_ROUTE},
      {ids + R"({"sending":{}}})", NO_ROUTE},
      {ids + R"({"sending":1}})", "error: invalid type: integer `1`, expected unit"},
      {ids + R"({"sending":null,"failed":null}})", "error: invalid value: map, expected map with a single key"},
      {ids + R"("Sending"})",
       "error: unknown variant `Sending`, expected one of `preparing`, `connecting`, `sending`, `receiving`, "
       "`waiting`, `complete`, `failed`"},
      {ids + R"(2})", "error: invalid type: integer `2`, expected string or map"},
      {ids + R"(null})", "error: invalid type: null, expected string or map"},
      {ids + R"([]})", "error: invalid type: sequence, expected string or map"},
  });
}

}  // namespace
}  // namespace brisvan::records
