#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace brisvan::service {

// Longest text from the service that is read as an event (this length itself is).
inline constexpr std::size_t MAX_EVENT_TEXT = 65536;
// Close code by which the service says that this agent was removed.
inline constexpr std::uint16_t REMOVED_CLOSE_CODE = 4003;

// One thing that the service's socket yielded.
struct ServiceMessage {
  enum class Kind {
    Text,       // a whole text message, in `text`
    Binary,     // a binary message; its bytes are not kept
    Oversized,  // a message over the link's size limit, left unread; nothing follows
    Ping,       // the link has already answered it with a pong of the same payload (`text`)
    Pong,       // payload in `text`
    Close,      // a close frame, with `close_code` when it carried one; nothing follows
    End,        // the stream ended or failed; nothing follows
  };

  ServiceMessage(Kind kind = Kind::End, std::string text = {}, std::optional<std::uint16_t> close_code = {})
      : kind(kind), text(std::move(text)), close_code(close_code) {}

  Kind kind;
  std::string text;
  std::optional<std::uint16_t> close_code;
};

// The agent's end of a message connection to the service. Both directions may be
// in use at once from the one task that owns the link.
class ServiceLink {
 public:
  virtual ~ServiceLink() = default;

  // The next message. Cancelling it loses nothing: a message that was arriving
  // meanwhile is handed out by the next receive. After Oversized, Close or End,
  // every further receive gives End.
  virtual boost::asio::awaitable<ServiceMessage> receive() = 0;
  // Sends one text message and flushes it. It has no time limit of its own: a
  // caller that needs one calls abort() when it runs out.
  virtual boost::asio::awaitable<void> send_text(std::string text) = 0;
  // Drops the connection at once, without a close frame: pending sends fail,
  // receives give End.
  virtual void abort() = 0;
};

// Opens a link to a socket URL ("ws://..." or "wss://...").
using ServiceConnector = std::function<boost::asio::awaitable<std::unique_ptr<ServiceLink>>(std::string url)>;

}  // namespace brisvan::service
