#pragma once

#include "agent/records/socket_address.hpp"
#include "json/codec.hpp"

// A socket address is a JSON string in the strict text form; anything else is
// refused as "socket address".
template <>
struct brisvan::json::Codec<brisvan::records::SocketAddress> {
  static brisvan::records::SocketAddress read(Reader& r);
  static brisvan::records::SocketAddress from_value(const Value& v);
  static void write(Writer& w, const brisvan::records::SocketAddress& a);
};
