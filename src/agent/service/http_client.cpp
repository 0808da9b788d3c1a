/*
 * Carries out one HTTP/1.1 exchange per request over a fresh TCP or TLS connection. An HttpRequest
 * parses its URL when built and stores a failure for send() to raise. send() resolves, connects,
 * shakes hands, writes and reads only the reply head; the open connection then moves into an
 * HttpResponse, whose body() reads the rest. One deadline, fixed when send() starts, covers all of
 * it. Low-level errors become the cause of an HttpError whose kind names the stage that failed.
 */
#include "agent/service/http_client.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <functional>
#include <optional>
#include <variant>

#include "agent/service/url.hpp"
#include "platform/trust_store.hpp"
#include "runtime/deadline.hpp"

namespace brisvan::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Client copies and open exchanges hold this together, so a response may outlive the client that
// sent it. The context is mutable because TLS streams need a non-const reference while clients
// hold a pointer to const.
struct HttpClient::Shared {
  explicit Shared(const HttpClientSettings& s) : settings(s), tls(ssl::context::tls_client) {}
  HttpClientSettings settings;
  mutable ssl::context tls;  // only read once set up; OpenSSL guards its own counts
};

namespace {

// Hands the error code back as a value instead of throwing it, so that callers can examine it
// first, as body() does with a truncated stream.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Gives a timeout its own type and keeps the system's number for its own errors; others, such as
// an HTTP parse error, keep only their message.
[[noreturn]] void throw_io(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) throw HttpTimedOut();
  if (ec.category() == boost::system::system_category()) throw os_error_from_errno(ec.value());
  throw Error(ec.message());
}

void trust_system_roots(ssl::context& tls) {
  auto roots = platform::system_root_certificates();
  if (!roots) {
    // Without a list from the platform, OpenSSL's default certificate locations serve instead.
    tls.set_default_verify_paths();
    return;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(tls.native_handle());
  for (const auto& der : *roots) {
    // d2i_X509 advances the pointer it is given, so it gets a local one.
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // A root OpenSSL cannot read is one fewer root, not a client that cannot be built.
    if (!cert) continue;
    // The store takes its own reference, so the free below releases only ours.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  // Failed reads leave entries in the thread's error queue, which a later TLS operation could
  // mistake for its own failure.
  ERR_clear_error();
}

// What a request needs of its URL, taken apart once when it is built.
struct Target {
  bool tls = false;
  std::string host;       // for the connection: an IPv6 address without brackets
  bool host_is_ip = false;
  std::uint16_t port = 0;
  std::string host_header;
  std::string path;  // path and query
};

// Needs an http or https URL with a host, as the HttpRequest constructor ensures for the scheme.
// The default port is looked up even when the URL names one, because value_or evaluates its
// argument first.
Target target_of(const Url& url) {
  Target t;
  t.tls = url.scheme == "https";
  t.port = url.port.value_or(*default_port(url.scheme));
  std::string host = url.host_text();
  // With an explicit port 8443 the header ends in ":8443"; without one it is the host alone.
  t.host_header = url.port ? host + ":" + std::to_string(*url.port) : host;
  t.host_is_ip = !std::holds_alternative<std::string>(*url.host);
  // Drops the brackets: of a five-character text, substr(1, 3) keeps the middle three.
  t.host = std::holds_alternative<Ipv6Address>(*url.host) ? host.substr(1, host.size() - 2) : host;
  t.path = url.path_text();
  if (url.query) t.path += "?" + *url.query;
  return t;
}

}  // namespace

// Call it from inside a catch block; elsewhere current_exception() is null and the error has no
// cause.
HttpError decode_error() {
  return HttpError(HttpErrorKind::Decode, "error decoding response body", std::current_exception());
}

HttpRequest::HttpRequest(http::verb method, std::string url) : url_(std::move(url)) {
  message_.method(method);
  // Beast writes HTTP/1.1 as 11.
  message_.version(11);
  // A bad URL does not throw out of the constructor: the cause is nested under "builder error" and
  // stored, and url_ keeps the caller's text.
  try {
    Url parsed = parse_url(url_);
    if (parsed.scheme != "http" && parsed.scheme != "https") throw Error("URL scheme is not allowed");
    // The URL as the parser writes it is the one the errors name.
    url_ = parsed.serialize();
  } catch (const std::exception&) {
    try {
      throw HttpError(HttpErrorKind::Builder, "builder error", std::current_exception());
    } catch (...) {
      construction_error_ = std::current_exception();
    }
  }
}

// Content-Length is not set here; send() adds it once the body is final.
void HttpRequest::set_json_body(std::string json) {
  message_.set(http::field::content_type, "application/json");
  message_.body() = std::move(json);
}

// The connection and parse state that pass from send() to body(). Exactly one of plain and secure
// is filled, chosen by whether a TLS context is given.
struct HttpResponse::Exchange {
  Exchange(tcp::socket socket, ssl::context* tls) {
    if (tls) secure.emplace(beast::tcp_stream(std::move(socket)), *tls);
    else plain.emplace(std::move(socket));
  }

  // The TCP layer, beneath TLS if there is any; connecting and the expiry belong to it.
  beast::tcp_stream& transport() { return secure ? secure->next_layer() : *plain; }

  // The two streams differ in type, so f must be generic and return the same type for both.
  template <class F>
  auto with_stream(F&& f) {
    return secure ? f(*secure) : f(*plain);
  }

  std::shared_ptr<const HttpClient::Shared> client;  // keeps the TLS context alive
  std::string url;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  // Reading the head may also pull in the start of the body; those bytes wait here for body().
  beast::flat_buffer buffer;
  // Beast's default body limit for responses applies, and a longer body fails the read.
  http::response_parser<http::string_body> parser;
};

// These are defined here because destroying the unique_ptr needs the complete Exchange.
HttpResponse::HttpResponse(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

unsigned HttpResponse::status() const { return exchange_->parser.get().result_int(); }
const std::string& HttpResponse::url() const { return exchange_->url; }

// A redirect such as 302 passes as well, so callers get its body as the reply.
void HttpResponse::check_status() const {
  unsigned code = status();
  if (code < 400 || code > 599) return;
  std::string kind = code < 500 ? "client" : "server";
  throw HttpError(HttpErrorKind::Status,
                  "HTTP status " + kind + " error (" + status_text(code) + ") for url (" + url() + ")", nullptr, code);
}

// Call it once, since the text is moved out of the parser. The response must stay alive until it
// finishes, because the coroutine works on its exchange by reference.
asio::awaitable<std::string> HttpResponse::body() {
  auto& x = *exchange_;
  try {
    // A reply with Content-Length: 0 is complete after its head and needs no further read.
    if (!x.parser.is_done()) {
      auto [ec, n] = co_await x.with_stream(
          [&](auto& stream) { return http::async_read(stream, x.buffer, x.parser, tuple_awaitable); });
      (void)n;
      // A server that ends an unframed body by closing without a TLS close is still done.
      if (ec == ssl::error::stream_truncated && x.parser.need_eof()) {
        // need_eof() holds only when neither a length nor chunking marks the end, so a framed body
        // cut short stays an error.
        ec = {};
        x.parser.put_eof(ec);
      }
      if (ec) throw_io(ec);
    }
  } catch (const std::exception&) {
    throw HttpError(HttpErrorKind::Body, "request or response body error", std::current_exception());
  }
  co_return std::move(x.parser.get().body());
}

HttpClient::HttpClient(const HttpClientSettings& settings) {
  auto shared = std::make_shared<Shared>(settings);
  auto& tls = shared->tls;
  tls.set_verify_mode(ssl::verify_peer);
  // Refuses handshakes below TLS 1.2.
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  if (settings.trusted_roots_pem.empty()) {
    trust_system_roots(tls);
  } else {
    tls.add_certificate_authority(asio::buffer(settings.trusted_roots_pem));
  }
  // Finish all setup before this point: from here on, sends share the context.
  shared_ = std::move(shared);
}

HttpClient build_http_client() { return HttpClient(HttpClientSettings{}); }

// The client must outlive the call, as shared_ is used again after the lookup.
asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) const {
  // Raised outside the try below, so a builder error is not wrapped as a request error.
  if (request.construction_error()) std::rethrow_exception(request.construction_error());
  // Fixed before the lookup: with a limit of 15 seconds, a lookup of 4 leaves 11 for everything
  // after it.
  auto deadline = Clock::now() + shared_->settings.timeout;
  auto target = target_of(parse_url(request.url()));
  auto executor = co_await asio::this_coro::executor;
  std::unique_ptr<HttpResponse::Exchange> x;
  try {
    tcp::resolver::results_type endpoints;
    // A literal IP address needs no lookup.
    if (target.host_is_ip) {
      endpoints = tcp::resolver::results_type::create(
          tcp::endpoint(asio::ip::make_address(target.host), target.port), target.host, std::to_string(target.port));
    } else {
      tcp::resolver resolver(executor);
      auto resolving = [&]() -> asio::awaitable<tcp::resolver::results_type> {
        // Named: g++ 12 destroys temporaries of a co_await expression twice.
        std::string service = std::to_string(target.port);
        auto [ec, results] = co_await resolver.async_resolve(target.host, service, tuple_awaitable);
        if (ec) throw_io(ec);
        co_return results;
      };
      // Unlike the TCP stream below, the resolver has no expiry of its own, so the deadline comes
      // with a way to cancel it.
      std::function<void()> cancel = [&] { resolver.cancel(); };
      auto resolve = resolving();
      try {
        endpoints = co_await runtime::with_deadline(deadline - Clock::now(), std::move(resolve), std::move(cancel));
      } catch (const runtime::DeadlineElapsed&) {
        // A slow lookup thus reports the same cause as any later step that times out.
        throw HttpTimedOut();
      }
    }

    x = std::make_unique<HttpResponse::Exchange>(tcp::socket(executor), target.tls ? &shared_->tls : nullptr);
    x->client = shared_;
    x->url = request.url();
    // One expiry for every step from here to the last byte of the body.
    x->transport().expires_at(deadline);
    {
      auto [ec, endpoint] = co_await x->transport().async_connect(endpoints, tuple_awaitable);
      (void)endpoint;
      if (ec) throw_io(ec);
    }
    if (x->secure) {
      SSL* ssl = x->secure->native_handle();
      // Chain verification alone would accept a valid certificate issued for another host, so the
      // expected name or IP address is set before the handshake. SNI carries only host names, so
      // an IP address gets none.
      if (target.host_is_ip) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str());
      } else {
        SSL_set_tlsext_host_name(ssl, target.host.c_str());
        SSL_set1_host(ssl, target.host.c_str());
      }
      auto [ec] = co_await x->secure->async_handshake(ssl::stream_base::client, tuple_awaitable);
      if (ec) {
        // The handshake error itself is generic; the verification result says what was wrong with
        // the certificate. A timeout is still reported as a timeout.
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK && ec != beast::error::timeout) {
          try {
            throw Error(X509_verify_cert_error_string(verify));
          } catch (const Error&) {
            throw Error::chained("certificate verify failed");
          }
        }
        throw_io(ec);
      }
    }

    auto& message = request.message();
    message.target(target.path);
    message.set(http::field::host, target.host_header);
    // An Accept header set by the caller is kept.
    if (message.find(http::field::accept) == message.end()) message.set(http::field::accept, "*/*");
    // Sets Content-Length. An empty POST still gets a length of 0, while a GET without a body gets
    // none.
    if (!message.body().empty() || message.method() == http::verb::post) message.prepare_payload();
    {
      auto [ec, n] = co_await x->with_stream(
          [&](auto& stream) { return http::async_write(stream, message, tuple_awaitable); });
      (void)n;
      if (ec) throw_io(ec);
    }
    {
      auto [ec, n] = co_await x->with_stream(
          [&](auto& stream) { return http::async_read_header(stream, x->buffer, x->parser, tuple_awaitable); });
      (void)n;
      if (ec) throw_io(ec);
    }
  } catch (const std::exception&) {
    // Every failure since the lookup, timeouts included, becomes the cause of this one error.
    throw HttpError(HttpErrorKind::Request, "error sending request for url (" + request.url() + ")",
                    std::current_exception());
  }
  co_return HttpResponse(std::move(x));
}

}  // namespace brisvan::service
