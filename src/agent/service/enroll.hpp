#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>

#include "agent/service/http_client.hpp"

namespace brisvan::service {

// Pairs this PC: normalizes the site, creates the destination folder, posts the
// code with the name and the kind windows to <site>/api/enroll and writes the
// returned credentials with the site and the folder's canonical path to
// <state_dir>/agent.json (a temporary file renamed over it). A status of 400 to
// 599 fails with "Pairing failed. Generate a new code and try again." over the
// client's status error. The code is sent as given: callers trim or check it.
// `http` is for tests; the program always pairs with the default settings.
boost::asio::awaitable<void> enroll_agent(std::string site, std::string name, std::filesystem::path folder,
                                          std::string code, std::filesystem::path state_dir, HttpClientSettings http);

// Not a default argument: g++ 12 destroys such a temporary twice when the call is
// the operand of co_await.
inline boost::asio::awaitable<void> enroll_agent(std::string site, std::string name, std::filesystem::path folder,
                                                 std::string code, std::filesystem::path state_dir) {
  return enroll_agent(std::move(site), std::move(name), std::move(folder), std::move(code), std::move(state_dir),
                      HttpClientSettings{});
}

}  // namespace brisvan::service
