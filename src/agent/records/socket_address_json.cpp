/*
 * Carries socket addresses in JSON as plain strings, with parse_socket_address for reading and
 * socket_address_to_string for writing.
 */
#include "agent/records/socket_address_json.hpp"

#include "json/error.hpp"

namespace brisvan::records {

namespace {
constexpr std::string_view EXPECT_SOCKET_ADDRESS = "socket address";
constexpr std::string_view BAD_SYNTAX = "invalid socket address syntax";
}  // namespace

SocketAddress SocketAddressCodec::read(json::Reader& r) {
  auto text = json::parse_string_view(r, EXPECT_SOCKET_ADDRESS);
  auto address = parse_socket_address(text);
  // The next line relies on fail not returning, as address is empty here.
  if (!address) r.fail(BAD_SYNTAX);
  return *address;
}

SocketAddress SocketAddressCodec::from_value(const json::Value& v) {
  // There is no reader to report through here, so a wrong type and bad syntax both throw JsonError
  // directly.
  if (v.type() != json::Value::Type::String) {
    throw json::JsonError(json::invalid_type(v.describe(), EXPECT_SOCKET_ADDRESS));
  }
  auto address = parse_socket_address(v.as_string());
  if (!address) throw json::JsonError(std::string(BAD_SYNTAX));
  return *address;
}

void SocketAddressCodec::write(json::Writer& w, const SocketAddress& a) {
  w.string(socket_address_to_string(a));
}

}  // namespace brisvan::records
