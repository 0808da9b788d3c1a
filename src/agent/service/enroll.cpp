/*
 * Runs the pairing in one pass: folder, request, reply, then the saved configuration. Nothing is
 * written to agent.json until the whole reply has decoded, so a failed pairing leaves an existing
 * file untouched.
 */
#include "agent/service/enroll.hpp"

#include "agent/records/config_json.hpp"
#include "agent/records/json_file.hpp"
#include "agent/records/requests_json.hpp"
#include "agent/service/site.hpp"
#include "json/json.hpp"
#include "platform/final_path.hpp"
#include "platform/fs.hpp"

namespace brisvan::service {

boost::asio::awaitable<void> enroll_agent(std::string site, std::string name, std::filesystem::path folder,
                                          std::string code, std::filesystem::path state_dir,
                                          HttpClientSettings http) {
  std::string normalized = normalize_site(site);
  platform::create_directory_all(folder);
  // Resolved after the folder is created, so that the path exists.
  auto receive = platform::final_path(folder);
  HttpClient client(http);

  auto request = client.post(normalized + "/api/enroll");
  request.set_json_body(json::to_json(records::EnrollRequest{code, name, records::DeviceKind::Windows}));
  auto response = co_await client.send(std::move(request));
  try {
    // Only a bad status gets the pairing message; a connection failure leaves send() above as it
    // is.
    response.check_status();
  } catch (const HttpError&) {
    throw Error::chained("Pairing failed. Generate a new code and try again.");
  }
  // Read outside the decoding try, so a broken transfer keeps its Body kind.
  std::string body = co_await response.body();
  records::Credentials credentials;
  try {
    auto reader = json::Reader::bytes(as_bytes(body));
    credentials = json::read_whole<records::Credentials>(reader);
  } catch (const std::exception&) {
    throw decode_error();
  }

  records::Config config{normalized, std::move(credentials), std::move(receive)};
  records::write_json_file(state_dir / "agent.json",
                           [&](json::Writer& writer) { json::Codec<records::Config>::write(writer, config); });
}

}  // namespace brisvan::service
