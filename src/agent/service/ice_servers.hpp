#pragma once

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "agent/records/config.hpp"
#include "agent/records/ice_server.hpp"
#include "agent/service/http_client.hpp"

namespace brisvan::service {

// GET <site>/api/ice with the agent's credential header: the service's ICE
// servers in the reply's order. A status of 400 to 599 is the client's status
// error (the body is not read); a body that is not a JSON array of ICE servers
// the client's decoding error. Nothing is cached.
boost::asio::awaitable<std::vector<records::IceServer>> fetch_ice_servers(const HttpClient& http,
                                                                          const records::Config& config);

}  // namespace brisvan::service
