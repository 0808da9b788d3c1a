#include "agent/lan/connect_offer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "agent/lan/lan_certificate.hpp"
#include "agent/lan/lan_offer.hpp"
#include "base/base64.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::lan {

namespace {

bool is_token(const std::string& token) {
  return token.size() == LAN_TOKEN_HEX_LEN &&
         token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

bool is_dialable_lan_address(const records::SocketAddress& address) {
  return is_private_lan_address(address.address()) && address.port() >= MIN_LAN_PEER_PORT;
}

asio::awaitable<LanStream> connect_lan_offer(records::LocalOffer offer, LanConnectLimits limits) {
  if (!is_token(offer.token) || offer.addresses.size() > MAX_LAN_ADDRESSES ||
      offer.certificate.size() > MAX_LAN_CERTIFICATE_LEN)
    throw Error("Invalid LAN offer");
  auto config = make_lan_client_config(base64_decode(offer.certificate));

  auto executor = co_await asio::this_coro::executor;
  using Attempt = decltype(asio::co_spawn(executor, connect_lan_peer({}, {}, {}), asio::deferred));
  std::vector<Attempt> attempts;
  for (const auto& address : offer.addresses) {
    if (!is_dialable_lan_address(address)) continue;
    // On the caller's own strand: Boost 1.81 hands the group's cancellation to a
    // task on another executor by a post that can outlive the group, and the
    // losers of the race are cancelled just as the group ends.
    attempts.push_back(asio::co_spawn(executor,
                                      connect_lan_peer(offer.token, address, config, limits.connect, limits.io_timeout),
                                      asio::deferred));
  }
  if (attempts.empty()) throw Error("No authenticated direct LAN path");

  // The first success cancels the rest; the group ends once all have, and the
  // streams of any that still got through close as the results go.
  namespace ex = asio::experimental;
  auto [order, errors, streams] = co_await ex::make_parallel_group(std::move(attempts))
                                      .async_wait(ex::wait_for_one_success(), asio::use_awaitable);
  for (std::size_t index : order) {
    if (!errors[index]) co_return std::move(streams[index]);
  }
  throw Error("No authenticated direct LAN path");
}

}  // namespace brisvan::lan
