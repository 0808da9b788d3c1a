/*
 * Gives a request the agent's bearer credentials. Text that no header can carry becomes an error
 * stored in the request, which HttpClient::send raises later.
 */
#include "agent/service/authorize.hpp"

#include <boost/beast/http/field.hpp>

namespace brisvan::service {

namespace {

bool valid_header_value(std::string_view value) {
  // As unsigned char, bytes from 128 up pass; as negative signed values they would count as below
  // 32.
  for (unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

}  // namespace

HttpRequest authorize_request(HttpRequest request, const records::Config& config) {
  if (request.construction_error()) return request;
  std::string value = "Bearer " + config.credentials.id.to_string() + "." + config.credentials.token;
  if (!valid_header_value(value)) {
    // Each error is thrown and caught so that current_exception() can supply it as a cause.
    try {
      try {
        throw Error("failed to parse header value");
      } catch (const Error&) {
        throw HttpError(HttpErrorKind::Builder, "builder error", std::current_exception());
      }
    } catch (const HttpError&) {
      request.fail(std::current_exception());
    }
    return request;
  }
  request.message().set(boost::beast::http::field::authorization, value);
  return request;
}

}  // namespace brisvan::service
