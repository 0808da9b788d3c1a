#include "agent/records/socket_address_json.hpp"

#include "json/error.hpp"

namespace brisvan::json {

namespace {
constexpr std::string_view EXPECT_SOCKET_ADDRESS = "socket address";
constexpr std::string_view BAD_SYNTAX = "invalid socket address syntax";
}  // namespace

records::SocketAddress Codec<records::SocketAddress>::read(Reader& r) {
  auto text = parse_string_view(r, EXPECT_SOCKET_ADDRESS);
  auto address = records::parse_socket_address(text);
  if (!address) r.fail(BAD_SYNTAX);
  return *address;
}

records::SocketAddress Codec<records::SocketAddress>::from_value(const Value& v) {
  if (v.type() != Value::Type::String) throw JsonError(invalid_type(v.describe(), EXPECT_SOCKET_ADDRESS));
  auto address = records::parse_socket_address(v.as_string());
  if (!address) throw JsonError(std::string(BAD_SYNTAX));
  return *address;
}

void Codec<records::SocketAddress>::write(Writer& w, const records::SocketAddress& a) {
  w.string(records::socket_address_to_string(a));
}

}  // namespace brisvan::json
