// The service event reader over arbitrary input, as the service session meets
// it: one text message at a time. Whatever reads writes back to a text that reads
// to the same event; the text and byte readers agree; unknown members, white
// space around the event and the array form change nothing; anything but white
// space after it is refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "agent/records/server_event_json.hpp"
#include "agent/records/signal_json.hpp"
#include "base/utf8.hpp"
#include "checks.hpp"
#include "json/json.hpp"

using namespace brisvan;
using namespace brisvan::fuzz;
using records::ServerEvent;

namespace {

Outcome<ServerEvent> read_text(std::string_view text) {
  return outcome([&] { return records::parse_server_event(text); });
}

// Through a byte reader, which checks UTF-8 itself, as a buffered session would.
Outcome<ServerEvent> read_bytes(std::string_view input) {
  return outcome([&] {
    auto r = json::Reader::bytes(as_bytes(input));
    ServerEvent event = records::deserialize_server_event(r);
    json::expect_end(r);
    return event;
  });
}

void check_refused(const Outcome<ServerEvent>& o) {
  check(failed_with<json::JsonError>(o), "a refused event is a JSON error");
}

bool same(const Outcome<ServerEvent>& a, const Outcome<ServerEvent>& b) {
  if (a.ok() != b.ok()) return false;
  return a.ok() ? *a.value == *b.value : a.message == b.message;
}

std::size_t leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

// The event's members, tag first, as the elements of an array.
std::string array_form(const ServerEvent& event) {
  const std::string written = json::to_json(event);
  auto r = json::Reader::text(written);
  auto value = json::read_whole<json::Value>(r);
  json::Value::Array items;
  for (auto& member : value.as_object()) items.push_back(member.value);
  return json::to_json(json::Value::array(std::move(items)));
}

void check_event(std::string_view input, const ServerEvent& event) {
  const std::string written = json::to_json(event);
  check(is_valid_utf8(written), "the written form is UTF-8");
  check(starts_with(written, R"({"type":")"), "an event is written with its tag first");
  auto again = read_text(written);
  check(again.ok() && *again.value == event, "a written event reads back as itself");
  check(json::to_json(*again.value) == written, "writing is stable");

  auto spaced = read_text(" \t\r\n" + std::string(input) + "\n \t\r");
  check(spaced.ok() && *spaced.value == event, "white space around an event changes nothing");
  auto trailing = read_text(std::string(input) + " x");
  check(!trailing.ok() && starts_with(trailing.message, "trailing characters"),
        "anything but white space after the event is refused");

  std::size_t at = leading_space(input);
  if (at < input.size() && input[at] == '{') {
    std::string wider = std::string(input.substr(0, at + 1)) + R"("zz":{"a":[null,-0.5,"b"]},)" +
                        std::string(input.substr(at + 1));
    auto read = read_text(wider);
    check(read.ok() && *read.value == event, "an event ignores members it does not know");
  }
  auto as_array = read_text(array_form(event));
  check(as_array.ok() && *as_array.value == event, "the array form reads as the object form");

  // What the session passes on: a signal's payload reads as itself on its own.
  if (auto* signal = std::get_if<ServerEvent::Signal>(&event.value)) {
    const std::string text = json::to_json(signal->signal);
    auto payload = outcome([&] {
      auto r = json::Reader::text(text);
      return records::signal_from_content(json::read_whole<json::Value>(r));
    });
    check(payload.ok() && *payload.value == signal->signal, "a signal event's payload reads on its own");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto bytes = read_bytes(input);
  if (!bytes.ok()) check_refused(bytes);
  // A WebSocket text message is UTF-8 by the time it reaches the reader.
  if (!is_valid_utf8(input)) return 0;
  auto text = read_text(input);
  check(same(text, bytes), "the text and byte readers agree");
  if (!text.ok()) {
    check_refused(text);
    return 0;
  }
  check_event(input, *text.value);
  return 0;
}
