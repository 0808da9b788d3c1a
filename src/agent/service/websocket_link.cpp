/*
 * Connects to a WebSocket server, over TLS or plain TCP, and gives the caller a ServiceLink.
 * connect_as resolves, connects and shakes hands under a deadline, then starts a detached reader
 * that puts whole messages into a bounded inbox, from which receive() takes them. The control
 * callback adds pings, pongs and the close frame to the same inbox. Reader, callback and link
 * share one LinkState, which has no lock of its own, so its work belongs on the executor of the
 * coroutine that connected. Closing that state shuts socket and inbox, which is how an abort or
 * the link's destruction stops the reader.
 */
#include "agent/service/websocket_link.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <utility>

#include "base/error.hpp"
#include "agent/service/websocket_url.hpp"
#include "runtime/blocking.hpp"
#include "runtime/channel.hpp"
#include "runtime/deadline.hpp"

namespace brisvan::service {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Received messages waiting for the session; the reader stops reading while it is full.
constexpr std::size_t INBOX_CAPACITY = 64;

using PlainWs = websocket::stream<tcp::socket, false>;
using TlsWs = websocket::stream<ssl::stream<tcp::socket>, false>;

[[noreturn]] void throw_client_error(const error_code& ec) {
  // An operating system error keeps its number in an OsError; others, such as those of the TLS or
  // WebSocket handshake, keep just their text.
  if (ec.category() == boost::system::system_category()) {
    throw OsError(ec.value(), OsErrorKind::Other, ec.message());
  }
  throw Error(ec.message());
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::shared_ptr<ssl::context> make_tls_config(const std::optional<std::string>& root_pem) {
  auto config = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  if (root_pem) {
    config->add_certificate_authority(asio::buffer(*root_pem), ec);
  } else {
    config->set_default_verify_paths(ec);
  }
  if (ec) throw_client_error(ec);
  // Without this the handshake would go through with a certificate that does not verify, and the
  // name set by expect_peer_name would count for nothing.
  config->set_verify_mode(ssl::verify_peer);
  return config;
}

// The server's certificate must name the host: a DNS name (also sent as the
// server name) or an IP address.
void expect_peer_name(SSL* ssl, const std::string& host) {
  bool ok = is_ip_literal(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                                : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  if (!ok) throw Error("Could not set the TLS server name");
}

template <class Ws>
struct LinkState {
  LinkState(std::shared_ptr<ssl::context> tls_config, asio::any_io_executor executor)
      : tls(std::move(tls_config)), ws(make_ws(executor)) {}

  // Runs in the constructor's initializer list and reads tls, so tls has to stay declared ahead of
  // ws.
  Ws make_ws(const asio::any_io_executor& executor) {
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      return Ws(executor, *tls);
    } else {
      return Ws(executor);
    }
  }

  tcp::socket& socket() { return beast::get_lowest_layer(ws); }

  void close() {
    // Tells open() to return quietly and send_text() to refuse. Closing the socket then ends the
    // operations still pending on it.
    aborted = true;
    error_code ignored;
    socket().close(ignored);
    inbox.close();
  }

  std::shared_ptr<ssl::context> tls;  // outlives the stream that refers to it
  Ws ws;
  runtime::Channel<ServiceMessage> inbox{INBOX_CAPACITY};
  bool aborted = false;
  bool close_seen = false;
  // Whether the control callback got the Close into the inbox; if not, the reader delivers it when
  // it ends.
  bool close_queued = false;
  std::optional<std::uint16_t> close_code;
};

template <class Ws>
asio::awaitable<void> open(LinkState<Ws>& s, const WebSocketUrl& url) {
  tcp::resolver::results_type endpoints;
  if (is_ip_literal(url.host)) {
    endpoints = tcp::resolver::results_type::create(tcp::endpoint(asio::ip::make_address(url.host), url.port),
                                                    url.host, std::to_string(url.port));
  } else {
    // On the blocking pool: Asio's own resolver would start a thread of its own.
    tcp::resolver resolver(s.ws.get_executor());
    endpoints = co_await runtime::run_blocking([&] {
      error_code ec;
      auto found = resolver.resolve(url.host, std::to_string(url.port), ec);
      if (ec) throw_client_error(ec);
      return found;
    });
  }
  // The socket may have been closed during the wait. The same test follows the later waits, so
  // that no further step runs on a closed link and the error that the closing itself caused is not
  // thrown.
  if (s.aborted) co_return;
  auto [connect_ec, endpoint] = co_await asio::async_connect(s.socket(), endpoints, asio::as_tuple(asio::use_awaitable));
  if (s.aborted) co_return;
  if (connect_ec) throw_client_error(connect_ec);
  error_code ignored;
  s.socket().set_option(tcp::no_delay(true), ignored);

  if constexpr (std::is_same_v<Ws, TlsWs>) {
    // Has to come before the handshake, which sends the server name and checks the certificate
    // against the expected one.
    expect_peer_name(s.ws.next_layer().native_handle(), url.host);
    auto [tls_ec] = co_await s.ws.next_layer().async_handshake(ssl::stream_base::client,
                                                               asio::as_tuple(asio::use_awaitable));
    if (s.aborted) co_return;
    if (tls_ec) throw_client_error(tls_ec);
  }
  auto [ws_ec] = co_await s.ws.async_handshake(url.host_header, url.target, asio::as_tuple(asio::use_awaitable));
  if (s.aborted) co_return;
  if (ws_ec) throw_client_error(ws_ec);
}

// False once the link is gone and nobody takes messages any more.
template <class Ws>
asio::awaitable<bool> deliver(LinkState<Ws>& s, ServiceMessage message) {
  try {
    co_await s.inbox.send(std::move(message));
    co_return true;
  } catch (const Error&) {
    co_return false;
  }
}

// Reads whole messages, never more than max_message + 1 bytes of one, and queues them.
template <class Ws>
asio::awaitable<void> read_messages(std::shared_ptr<LinkState<Ws>> s, std::size_t max_message) {
  beast::flat_buffer buffer;
  ServiceMessage last{ServiceMessage::Kind::End};
  for (;;) {
    error_code ec;
    bool oversized = false;
    do {
      // One byte over the limit is enough to know. With a limit of 10 and 4 bytes held, up to 7
      // more may come in; a message of 10 bytes passes and one of 11 is Oversized.
      std::size_t room = max_message + 1 - buffer.size();
      auto [read_ec, n] = co_await s->ws.async_read_some(buffer, room, asio::as_tuple(asio::use_awaitable));
      ec = read_ec;
          oversized = buffer.size() > max_message;
    } while (!ec && !oversized && !s->ws.is_message_done());
    if (ec) break;
    if (oversized) {
      last.kind = ServiceMessage::Kind::Oversized;
      // Reading stops for good here, with the rest of the message left untaken.
      break;
    }
    ServiceMessage message;
    if (s->ws.got_text()) {
      message.kind = ServiceMessage::Kind::Text;
      message.text = beast::buffers_to_string(buffer.data());
    } else {
      message.kind = ServiceMessage::Kind::Binary;
    }
    // Emptied for the next message, since both room and the size test count from the start of a
    // message.
    buffer.consume(buffer.size());
    if (!co_await deliver(*s, std::move(message))) co_return;
  }
  // A close frame is queued as it arrives, because the read only ends after the
  // closing handshake; only when the queue was full does it go now.
  if (last.kind == ServiceMessage::Kind::End && s->close_seen) {
    if (s->close_queued) {
      s->inbox.close();
      co_return;
    }
    last = ServiceMessage{ServiceMessage::Kind::Close, {}, s->close_code};
  }
  co_await deliver(*s, std::move(last));
  s->inbox.close();
}

template <class Ws>
class WebSocketLink final : public ServiceLink {
 public:
  WebSocketLink(std::shared_ptr<LinkState<Ws>> state, asio::any_io_executor executor)
      : state_(std::move(state)), executor_(std::move(executor)) {}

  ~WebSocketLink() override {
    // The stream belongs to its task's executor; the reader ends on its own once
    // the socket and the queue are closed.
    asio::dispatch(executor_, [state = state_] { state->close(); });
  }

  asio::awaitable<ServiceMessage> receive() override {
    // The copy keeps the state alive if the link is destroyed while this coroutine waits.
    auto state = state_;
    try {
      co_return co_await state->inbox.receive();
    } catch (const Error&) {
      co_return ServiceMessage{ServiceMessage::Kind::End};
    }
  }

  // text lives in this coroutine's frame, so the buffer stays valid until the write is done. Beast
  // allows one write at a time on a stream: await a send before starting the next.
  asio::awaitable<void> send_text(std::string text) override {
    auto state = state_;
    if (state->aborted) throw Error("The connection was closed");
    state->ws.text(true);
    auto [ec, n] = co_await state->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    if (ec) throw_client_error(ec);
  }

  // Closes at once on the calling thread, without the dispatch that the destructor uses, so it
  // must be called on the link's executor.
  void abort() override { state_->close(); }

 private:
  std::shared_ptr<LinkState<Ws>> state_;
  asio::any_io_executor executor_;
};

template <class Ws>
asio::awaitable<std::unique_ptr<ServiceLink>> connect_as(const WebSocketUrl& url, const WebSocketOptions& options,
                                                         std::shared_ptr<ssl::context> tls) {
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<LinkState<Ws>>(std::move(tls), executor);
  state->ws.read_message_max(0);  // the reader applies max_message itself, without failing the stream
  // The callback is stored in the stream inside the state; a shared_ptr captured there would make
  // the state own itself, and it would never be freed.
  auto* s = state.get();
  state->ws.control_callback([s](websocket::frame_type kind, beast::string_view payload) {
    switch (kind) {
      case websocket::frame_type::ping:
        // The callback runs inside a read and cannot wait, so a ping that finds the inbox full
        // goes unreported; Beast answers it with a pong by itself.
        s->inbox.try_send({ServiceMessage::Kind::Ping, std::string(payload), std::nullopt});
        break;
      case websocket::frame_type::pong:
        s->inbox.try_send({ServiceMessage::Kind::Pong, std::string(payload), std::nullopt});
        break;
      case websocket::frame_type::close: {
        s->close_seen = true;
        auto code = static_cast<std::uint16_t>(s->ws.reason().code);
        if (code != static_cast<std::uint16_t>(websocket::close_code::none)) s->close_code = code;
        s->close_queued = s->inbox.try_send({ServiceMessage::Kind::Close, {}, s->close_code});
        break;
      }
    }
  });
  // A raw pointer: g++ 12 destroys a lambda temporary in a co_await expression twice.
  co_await runtime::with_deadline(options.connect_timeout, open(*s, url), [s] { s->close(); });
  // Started only once the handshakes are done. The reader outlives this function, so it gets its
  // own hold on the state and max_message by value, not the reference to the options.
  asio::co_spawn(executor, read_messages(state, options.max_message), asio::detached);
  co_return std::make_unique<WebSocketLink<Ws>>(std::move(state), executor);
}

}  // namespace

// The options are taken by value because connect_as holds just a reference across its waits;
// parsed stays in this frame too until the link is made.
asio::awaitable<std::unique_ptr<ServiceLink>> connect_websocket(std::string url, WebSocketOptions options) {
  auto parsed = parse_websocket_url(url);
  if (parsed.secure) co_return co_await connect_as<TlsWs>(parsed, options, make_tls_config(options.trusted_root_pem));
  co_return co_await connect_as<PlainWs>(parsed, options, nullptr);
}

ServiceConnector websocket_connector(WebSocketOptions options) {
  // Each call passes on a copy of the captured options, so the connector can be used again for
  // later connections.
  return [options](std::string url) { return connect_websocket(std::move(url), options); };
}

}  // namespace brisvan::service
