/*
 * Supplies ICE server lists through one callable shape, fetched or fixed, and checks a list for
 * TURN.
 */
#include "agent/run/rtc_setup.hpp"

#include "agent/service/ice_servers.hpp"

namespace brisvan::run {

namespace asio = boost::asio;

asio::awaitable<std::vector<records::IceServer>> service_ice_servers(AgentShared& shared) {
  co_return co_await service::fetch_ice_servers(shared.http, shared.config);
}

IceServerSource fixed_ice_servers(std::vector<records::IceServer> servers) {
  // The coroutine reads the list through this closure, so the returned callable must stay alive
  // until the coroutine has finished.
  return [servers = std::move(servers)](AgentShared&) -> asio::awaitable<std::vector<records::IceServer>> {
    co_return servers;
  };
}

bool has_turn(const std::vector<records::IceServer>& servers) {
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      if (std::string_view(url).starts_with("turn:")) return true;
    }
  }
  return false;
}

}  // namespace brisvan::run
