/*
 * Fetches the ICE servers with one authorized GET. If authorizing fails the request, send() raises
 * that error before connecting, so no check is needed in between.
 */
#include "agent/service/ice_servers.hpp"

#include "agent/records/server_event_json.hpp"
#include "agent/service/authorize.hpp"

namespace brisvan::service {

boost::asio::awaitable<std::vector<records::IceServer>> fetch_ice_servers(const HttpClient& http,
                                                                          const records::Config& config) {
  auto request = authorize_request(http.get(config.site + "/api/ice"), config);
  auto response = co_await http.send(std::move(request));
  response.check_status();
  std::string body = co_await response.body();
  // Covers parsing alone, so a failed read of the body keeps its own kind.
  try {
    co_return records::parse_ice_servers(as_bytes(body));
  } catch (const std::exception&) {
    throw decode_error();
  }
}

}  // namespace brisvan::service
