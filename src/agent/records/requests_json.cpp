/*
 * Writes the body of a pick redemption and reads its reply.
 */
#include "agent/records/requests_json.hpp"

#include <boost/beast/http/field.hpp>

namespace brisvan::records {

void set_redeem_body(HttpRequest& request, std::string_view code) {
  json::Writer writer;
  // Written by hand from the view, without copying code into a RedeemRequest; the key has to match
  // REDEEM_REQUEST_MEMBERS.
  writer.begin_object();
  writer.key("code");
  writer.string(code);
  writer.end_object();
  namespace http = boost::beast::http;
  if (request.find(http::field::content_type) == request.end()) {
    request.set(http::field::content_type, "application/json");
  }
  request.body() = writer.take();
}

PickTarget parse_pick_target(ByteView body) {
  auto reader = json::Reader::bytes(body);
  return json::read_whole<PickTarget>(reader);
}

}  // namespace brisvan::records
