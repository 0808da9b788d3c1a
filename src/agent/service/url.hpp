#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace brisvan::service {

// The URL parser's failures, under its own texts ("relative URL without a base",
// "empty host", "invalid port number", ...).
class UrlError : public Error {
 public:
  explicit UrlError(std::string message) : Error(std::move(message)) {}
};

using Ipv4Address = std::uint32_t;
using Ipv6Address = std::array<std::uint16_t, 8>;

// A host as the parser leaves it: a domain (ASCII, lower case, or the
// percent-encoded opaque host of a non-special scheme), an IPv4 or an IPv6 address.
using Host = std::variant<std::string, Ipv4Address, Ipv6Address>;

// An absolute URL after the WHATWG URL Standard's basic parser, without a base.
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none also when it is the scheme's default
  bool opaque_path = false;           // "mailto:x": the path is one string
  std::vector<std::string> path;      // segments; the one string of an opaque path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The host as the serialization writes it: IPv6 in brackets, "" when none.
  std::string host_text() const;
  std::string path_text() const;
  // The URL Standard's serialization of the whole URL.
  std::string serialize() const;
};

// Parses text as an absolute URL. Text that is not UTF-8 is read with U+FFFD in
// place of each bad sequence. Failures are UrlError.
Url parse_url(std::string_view text);

// The scheme's default port, for the special schemes that have one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

std::string serialize_host(const Host& host);

// The host parser of the URL Standard; opaque for the hosts of non-special schemes.
Host parse_host(std::u32string_view input, bool opaque);

}  // namespace brisvan::service
