#pragma once

#include "agent/records/socket_address.hpp"
#include "json/codec.hpp"

namespace brisvan::records {

// A socket address is a JSON string in the strict text form; anything else is
// refused as "socket address".
struct SocketAddressCodec {
  static SocketAddress read(json::Reader& r);
  static SocketAddress from_value(const json::Value& v);
  static void write(json::Writer& w, const SocketAddress& a);
};

}  // namespace brisvan::records

// The address is Asio's type, out of reach of argument-dependent lookup.
template <>
struct brisvan::json::Codec<brisvan::records::SocketAddress> : brisvan::records::SocketAddressCodec {};
