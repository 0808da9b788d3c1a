/*
 * Reduces a typed address to scheme, host and port: trims the white space around it, parses it,
 * refuses whatever goes beyond the origin and serializes the rest.
 */
#include "agent/service/site.hpp"

#include <unicode/uchar.h>

#include "agent/service/url.hpp"
#include "agent/service/url_detail.hpp"

namespace brisvan::service {

namespace {

std::u32string_view trim_white_space(std::u32string_view text) {
  while (!text.empty() && u_isUWhiteSpace(static_cast<UChar32>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && u_isUWhiteSpace(static_cast<UChar32>(text.back()))) text.remove_suffix(1);
  return text;
}

bool local_host(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

}  // namespace

std::string normalize_site(std::string_view address) {
  auto code_points = url_detail::decode_utf8_lossy(address);
  Url url = parse_url(url_detail::encode_utf8(trim_white_space(code_points)));
  bool plain = !url.opaque_path && url.path.size() == 1 && url.path[0].empty();
  // A bare "?" or "#" is refused too, as it leaves an engaged but empty optional.
  if (!plain || url.query || url.fragment || !url.username.empty() || !url.password.empty()) {
    throw Error("Invalid Brisvan address");
  }
  bool allowed = url.scheme == "https" || (url.scheme == "http" && local_host(url.host_text()));
  if (!allowed) throw Error("Use the HTTPS Brisvan address");
  std::string site = url.serialize();
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

}  // namespace brisvan::service
