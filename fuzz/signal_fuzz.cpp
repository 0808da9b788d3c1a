// The signal reader over arbitrary input: signals, LAN offers and the socket
// addresses in them. Whatever reads writes back to a form that reads to the same
// value, the buffered reader agrees with the direct one, and the address reader
// takes exactly the strict form that the system's own address parser takes.
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/records/signal_json.hpp"
#include "agent/records/socket_address.hpp"
#include "agent/records/socket_address_json.hpp"
#include "base/utf8.hpp"
#include "checks.hpp"
#include "json/json.hpp"

using namespace brisvan;
using namespace brisvan::fuzz;
using records::LocalOffer;
using records::Signal;
using records::SocketAddress;

namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view BAD_ADDRESS = "invalid socket address syntax";

// Reads plain decimal digits, refusing an empty text, a sign, a space or a value above `max`.
// Leading zeros pass, so "00080" gives 80.
std::optional<std::uint64_t> digits_up_to(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Since `value` is at most `max` before each step and the callers' largest `max` is
    // 4294967295, multiplying by ten and adding a digit cannot overflow 64 bits.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

// The strict form read another way: the system's inet_pton (through Asio) for
// the address, plain digits for the zone and the port.
std::optional<SocketAddress> strict_address(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  if (starts_with(text, "[")) {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[fe80::1%3]:80" `close` is 10, so `host` is "fe80::1%3" and `rest` is ":80".
    std::string_view host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!starts_with(rest, ":")) return std::nullopt;
    auto port = digits_up_to(rest.substr(1), 65535);
    if (!port) return std::nullopt;
    std::uint64_t zone = 0;
    // The zone is cut off and read as a number here, because Asio's own parser would also take an
    // interface name for it. An empty zone, as in "[::1%]:80", is refused by digits_up_to.
    if (auto percent = host.find('%'); percent != std::string_view::npos) {
      auto z = digits_up_to(host.substr(percent + 1), 4294967295u);
      if (!z) return std::nullopt;
      zone = *z;
      host = host.substr(0, percent);
    }
    auto address = ip::make_address_v6(std::string(host), ec);
    if (ec) return std::nullopt;
    // The address is rebuilt from its bytes because the zone was not part of the text that Asio
    // parsed.
    return SocketAddress(ip::address_v6(address.to_bytes(), static_cast<ip::scope_id_type>(zone)),
                         static_cast<std::uint16_t>(*port));
  }
  // The first colon is enough: an IPv6 address without brackets, such as "::1:80", leaves ":1:80"
  // for the port, which is not all digits.
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = digits_up_to(text.substr(colon + 1), 65535);
  if (!port) return std::nullopt;
  auto address = ip::make_address_v4(std::string(text.substr(0, colon)), ec);
  if (ec) return std::nullopt;
  return SocketAddress(address, static_cast<std::uint16_t>(*port));
}

// The system's inet_ntop form, where it writes one: it alone writes the old
// IPv4-compatible addresses (::a.b.c.d) in dotted form.
std::optional<std::string> system_text(const SocketAddress& a) {
  const std::string port = ":" + std::to_string(a.port());
  if (a.address().is_v4()) return a.address().to_v4().to_string() + port;
  auto v6 = a.address().to_v6();
  auto bytes = v6.to_bytes();
  bool compatible = (bytes[12] | bytes[13]) != 0;
  for (int i = 0; i < 12; ++i) compatible = compatible && bytes[i] == 0;
  if (compatible) return std::nullopt;
  // The text is made from the bytes alone, without the zone, since Asio may write a zone as an
  // interface name. The number is added by hand below.
  std::string out = "[" + ip::address_v6(bytes).to_string();
  if (v6.scope_id() != 0) out += "%" + std::to_string(v6.scope_id());
  return out + "]" + port;
}

// Takes one address through both written forms, plain text and JSON, and back. The addresses found
// inside offers come through here as well as those read from raw text.
void check_address(const SocketAddress& a) {
  const std::string text = records::socket_address_to_string(a);
  check(records::parse_socket_address(text) == a, "a written address reads back as itself");
  if (auto expected = system_text(a)) check(text == *expected, "an address is written in its standard form");
  const std::string json = json::to_json(a);
  // Comparing with the bare text in quotes also shows that nothing in an address needs a JSON
  // escape.
  check(json == "\"" + text + "\"", "an address is written as a JSON string of its text");
  auto read = outcome([&] {
    auto r = json::Reader::text(json);
    return json::read_whole<SocketAddress>(r);
  });
  check(read.ok() && *read.value == a, "an address's JSON form reads back as itself");
}

// Holds the reader that returns an optional against strict_address, then holds the throwing reader
// against the first one.
void check_address_text(std::string_view text) {
  auto ours = records::parse_socket_address(text);
  // Two empty optionals compare equal, so this catches an address wrongly refused as well as one
  // wrongly taken.
  check(ours == strict_address(text), "the address reader takes exactly the strict form");
  auto thrown = outcome([&] { return records::socket_address_from_text(text); });
  if (ours) {
    check(thrown.ok() && *thrown.value == *ours, "both address readers agree");
    check_address(*ours);
  } else {
    check(!thrown.ok() && thrown.message == BAD_ADDRESS, "a refused address says why");
  }
}

// A JSON string read as an address: the same as its text, else the codec's error.
void check_address_json(std::string_view input) {
  // The input is first read as a plain string. That result decides which of the three outcomes the
  // address reader must show.
  auto text = outcome([&] {
    auto r = json::Reader::bytes(as_bytes(input));
    return json::read_whole<std::string>(r);
  });
  auto read = outcome([&] {
    auto r = json::Reader::bytes(as_bytes(input));
    return json::read_whole<SocketAddress>(r);
  });
  if (!text.ok()) {
    check(!read.ok() && failed_with<json::JsonError>(read), "what is no string is no address");
    return;
  }
  auto direct = records::parse_socket_address(*text.value);
  if (direct) {
    check(read.ok() && *read.value == *direct, "an address in JSON reads as its text does");
  } else {
    // Only the start of the message is compared, so the JSON reader may add to it.
    check(!read.ok() && failed_with<json::JsonError>(read) && starts_with(read.message, BAD_ADDRESS),
          "a JSON string that is no address is refused as such");
  }
}

// The input with one more member at the front of its object, if it is one.
std::optional<std::string> with_member(std::string_view input, std::string_view member) {
  // Skips the four whitespace characters that JSON allows before a value.
  std::size_t i = 0;
  while (i < input.size() && (input[i] == ' ' || input[i] == '\t' || input[i] == '\n' || input[i] == '\r')) ++i;
  if (i == input.size() || input[i] != '{') return std::nullopt;
  // The comma is added unconditionally, so the object needs a member of its own: "{}" would become
  // an object with a trailing comma. Both callers pass only input that has already been read
  // successfully.
  return std::string(input.substr(0, i + 1)) + std::string(member) + "," + std::string(input.substr(i + 1));
}

// A nested value with an object, null, a number with an exponent, a string and a boolean, so that
// ignoring the member means skipping every one of these correctly.
constexpr std::string_view EXTRA_MEMBER = R"("zz":[{"x":null},-1.5e3,"y",true])";

// Parses straight from the bytes into T. The whole input must be one value.
template <class T>
Outcome<T> read_direct(std::string_view input) {
  return outcome([&] {
    auto r = json::Reader::bytes(as_bytes(input));
    return json::read_whole<T>(r);
  });
}

// Parses the same bytes into a generic json::Value first and lets `from_content` build the T from
// that, the second path that must agree with read_direct.
template <class T, class FromContent>
Outcome<T> read_buffered(std::string_view input, FromContent from_content) {
  return outcome([&] {
    auto r = json::Reader::bytes(as_bytes(input));
    return from_content(json::read_whole<json::Value>(r));
  });
}

// Needs T to have an equality operator as well as JSON reading and writing.
template <class T>
void check_round_trip(const T& value) {
  const std::string written = json::to_json(value);
  check(is_valid_utf8(written), "the written form is UTF-8");
  auto again = outcome([&] {
    auto r = json::Reader::text(written);
    return json::read_whole<T>(r);
  });
  check(again.ok() && *again.value == value, "a written value reads back as itself");
  // Comparing the texts catches what value equality cannot, such as members written in another
  // order. It uses `again.value`, so it must stay after the check above.
  check(json::to_json(*again.value) == written, "writing is stable");
}

void check_local_offer_addresses(const LocalOffer& offer) {
  for (const auto& a : offer.addresses) check_address(a);
}

// A signal that reads directly must also read through the buffer, survive a round trip and respond
// to an undeclared member as its kind requires.
void check_signal(std::string_view input) {
  auto read = read_direct<Signal>(input);
  auto buffered = read_buffered<Signal>(input, records::signal_from_content);
  if (!read.ok()) {
    check(failed_with<json::JsonError>(read), "a refused signal is a JSON error");
    return;
  }
  const Signal& signal = *read.value;
  check(buffered.ok() && *buffered.value == signal, "the buffered signal reader agrees");
  check_round_trip(signal);
  check(starts_with(json::to_json(signal), R"({"type":")"), "a signal is written with its tag first");

  // The extra member goes in front, so the reader meets it before the type tag and cannot yet know
  // whether this kind of signal allows it.
  if (auto wider = with_member(input, EXTRA_MEMBER)) {
    auto again = read_direct<Signal>(*wider);
    if (std::holds_alternative<Signal::Reject>(signal.value)) {
      check(again.ok() && *again.value == signal, "a reject ignores members it does not declare");
    } else {
      check(!again.ok() && starts_with(again.message, "unknown field `zz`"),
            "offer, answer and local refuse members they do not declare");
    }
  }
  // Only the local kind carries an offer, and so addresses to check.
  if (auto* local = std::get_if<Signal::Local>(&signal.value)) check_local_offer_addresses(local->offer);
}

// The same checks for an offer standing alone, where an undeclared member is ignored rather than
// refused.
void check_local_offer(std::string_view input) {
  auto read = read_direct<LocalOffer>(input);
  auto buffered = read_buffered<LocalOffer>(input, records::local_offer_from_content);
  if (!read.ok()) {
    check(failed_with<json::JsonError>(read), "a refused offer is a JSON error");
    return;
  }
  const LocalOffer& offer = *read.value;
  check(buffered.ok() && *buffered.value == offer, "the buffered offer reader agrees");
  check_round_trip(offer);
  if (auto wider = with_member(input, EXTRA_MEMBER)) {
    auto again = read_direct<LocalOffer>(*wider);
    check(again.ok() && *again.value == offer, "an offer ignores members it does not declare");
  }
  check_local_offer_addresses(offer);
}

}  // namespace

// The fuzzer's entry point. Each input goes to all four checks whatever it looks like, as each of
// them also has something to verify about input it refuses. The view borrows the fuzzer's buffer
// for this call only, and an empty input is valid.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_address_text(input);
  check_address_json(input);
  check_signal(input);
  check_local_offer(input);
  return 0;
}
