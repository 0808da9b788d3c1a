// Every reader over arbitrary input: no crash, leak or hang, and whatever reads
// writes back to a text that reads to the same text again.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "json/json.hpp"
#include "transfer/entry_json.hpp"
#include "transfer/frame_json.hpp"
#include "transfer/prepared_json.hpp"

#if __has_include("agent/records/server_event_json.hpp") && defined(BRISVAN_FUZZ_RECORDS)
#include "agent/records/activity_json.hpp"
#include "agent/records/client_message_json.hpp"
#include "agent/records/config_json.hpp"
#include "agent/records/job_json.hpp"
#include "agent/records/requests_json.hpp"
#include "agent/records/server_event_json.hpp"
#include "agent/records/signal_json.hpp"
// Hands one input to each reader in turn. An Error counts as a valid refusal and is swallowed,
// while any other exception escapes and stops the fuzzer. Complete types go through round_trip,
// which demands that writing be stable; single parse functions go through attempt, which asks only
// that they return or raise an Error. The record types take part only when their header is found
// and the build defines BRISVAN_FUZZ_RECORDS.
#define WITH_RECORDS 1
#endif

using namespace brisvan;

namespace {

template <class T>
void round_trip(std::string_view input, bool text_input) {
  std::string written;
  try {
    json::Reader r = text_input ? json::Reader::text(input) : json::Reader::bytes(as_bytes(input));
    T value = json::read_whole<T>(r);
    written = json::to_json(value);
  } catch (const Error&) {
    return;
  }
  json::Reader again = json::Reader::bytes(as_bytes(written));
  if (json::to_json(json::read_whole<T>(again)) != written) __builtin_trap();
}

template <class F>
void attempt(std::string_view input, F read) {
  try {
    json::Reader r = json::Reader::bytes(as_bytes(input));
    read(r);
    // Input left over after the value raises an Error too, which is ignored like one from `read`.
    json::expect_end(r);
  } catch (const Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A view of the fuzzer's buffer, not a copy, so it is valid only during this call.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool valid_text = is_valid_utf8(input);

  round_trip<json::Value>(input, false);
  if (valid_text) round_trip<json::Value>(input, true);
  attempt(input, [](json::Reader& r) { json::skip_value(r); });
  attempt(input, [](json::Reader& r) { json::parse_string(r); });
  attempt(input, [](json::Reader& r) { json::parse_path(r); });
  attempt(input, [](json::Reader& r) { json::parse_path_list(r); });
  attempt(input, [](json::Reader& r) { json::parse_string_list(r); });
  attempt(input, [](json::Reader& r) { json::parse_uuid(r); });
  attempt(input, [](json::Reader& r) { json::parse_u64(r); });
  attempt(input, [](json::Reader& r) { json::parse_i64(r); });
  attempt(input, [](json::Reader& r) { json::parse_optional_i64(r); });
  attempt(input, [](json::Reader& r) { json::parse_bool(r); });
  // Each conversion has its own try, so a value that one of them refuses still reaches the others.
  // An Error from parse_value itself goes to the catch in attempt.
  attempt(input, [](json::Reader& r) {
    json::Value v = json::parse_value(r);
    try {
      json::u64_from_content(v);
    } catch (const Error&) {
    }
    try {
      json::uuid_from_content(v);
    } catch (const Error&) {
    }
    try {
      json::string_from_content(v);
    } catch (const Error&) {
    }
    try {
      transfer::entries_from_content(v);
    } catch (const Error&) {
    }
  });

  try {
    transfer::Frame f = transfer::parse_frame(as_bytes(input));
    std::string text = transfer::frame_to_json(f);
    // Unlike round_trip, this compares the frames themselves, so a field lost in writing shows up
    // even when the text is stable.
    if (!(transfer::parse_frame(as_bytes(text)) == f)) __builtin_trap();
  } catch (const Error&) {
  }
  round_trip<transfer::Entry>(input, false);
  round_trip<std::vector<transfer::Entry>>(input, false);
  round_trip<std::optional<transfer::Prepared>>(input, false);

#ifdef WITH_RECORDS
  round_trip<records::Config>(input, false);
  round_trip<records::Job>(input, false);
  round_trip<records::PickTarget>(input, false);
  round_trip<records::PickerKind>(input, false);
  round_trip<records::Signal>(input, false);
  round_trip<records::Activity>(input, false);
  round_trip<records::ClientMessage>(input, false);
  round_trip<records::ServerEvent>(input, false);
  // The event is also read through the text reader, which round_trip may use only once the input
  // has passed the UTF-8 check.
  if (valid_text) round_trip<records::ServerEvent>(input, true);
#endif
  return 0;
}
