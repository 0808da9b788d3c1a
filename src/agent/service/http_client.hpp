#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/records/requests_json.hpp"
#include "base/error.hpp"

namespace brisvan::service {

// One request from connecting to the last byte of the reply body.
inline constexpr std::chrono::seconds HTTP_TIMEOUT{15};

struct HttpClientSettings {
  std::chrono::steady_clock::duration timeout = HTTP_TIMEOUT;
  // PEM certificates trusted in place of the system's store, for tests; empty in
  // every client the program builds.
  std::string trusted_roots_pem;
};

enum class HttpErrorKind { Builder, Request, Status, Body, Decode };

// The client's errors: "builder error", "error sending request for url (...)",
// "HTTP status client error (404 Not Found) for url (...)", "request or response
// body error", "error decoding response body", each over its cause.
class HttpError : public Error {
 public:
  HttpError(HttpErrorKind kind, std::string message, std::exception_ptr cause = nullptr,
            std::optional<unsigned> status = std::nullopt)
      : Error(std::move(message), std::move(cause)), kind_(kind), status_(status) {}

  HttpErrorKind kind() const { return kind_; }
  std::optional<unsigned> status() const { return status_; }

 private:
  HttpErrorKind kind_;
  std::optional<unsigned> status_;
};

// The cause of an error when the request's time limit ran out.
class HttpTimedOut : public Error {
 public:
  HttpTimedOut() : Error("operation timed out") {}
};

// The client's decoding error over the exception being handled.
HttpError decode_error();

// "401 Unauthorized"; "<unknown status code>" after a code without a standard phrase.
std::string status_text(unsigned status);

// A request under construction. A URL that cannot be parsed, or a step that
// turned the request into a failed one, leaves a construction error that sending
// raises before anything reaches the network.
class HttpRequest {
 public:
  HttpRequest(boost::beast::http::verb method, std::string url);

  records::HttpRequest& message() { return message_; }
  const records::HttpRequest& message() const { return message_; }
  const std::string& url() const { return url_; }

  const std::exception_ptr& construction_error() const { return construction_error_; }
  void fail(std::exception_ptr error) { construction_error_ = std::move(error); }

  // The JSON text as body, with "Content-Type: application/json".
  void set_json_body(std::string json);

 private:
  records::HttpRequest message_;
  std::string url_;
  std::exception_ptr construction_error_;
};

class HttpResponse {
 public:
  struct Exchange;
  explicit HttpResponse(std::unique_ptr<Exchange> exchange);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  unsigned status() const;
  const std::string& url() const;
  // The client's status error for 400 to 599; every other status passes.
  void check_status() const;
  // The rest of the body, read within what is left of the request's time limit.
  boost::asio::awaitable<std::string> body();

 private:
  std::unique_ptr<Exchange> exchange_;
};

// A handle to one shared client: copies share its settings and TLS configuration.
// Redirects are never followed; each request opens its own connection.
class HttpClient {
 public:
  explicit HttpClient(const HttpClientSettings& settings = {});

  HttpRequest get(std::string url) const { return HttpRequest(boost::beast::http::verb::get, std::move(url)); }
  HttpRequest post(std::string url) const { return HttpRequest(boost::beast::http::verb::post, std::move(url)); }

  // Sends the request and reads the reply head; the body is left for the caller.
  boost::asio::awaitable<HttpResponse> send(HttpRequest request) const;

  struct Shared;

 private:
  std::shared_ptr<const Shared> shared_;
};

// The client of the run and of the pick action: the system's trust store and
// HTTP_TIMEOUT.
HttpClient build_http_client();

}  // namespace brisvan::service
