// The control-frame reader over packets cut from arbitrary input, frame after
// frame as a peer would send them. Each read must end as the framing rules say
// (the frame, the peer's refusal, the JSON error, the codec's own error or the
// link's), take the frame's packets and no more; and every frame read writes
// back into packets that read to the same frame.
//
// Input: one byte choosing the largest packet of the writer, then packets, each
// a 2-byte big-endian length and that many bytes (the last may be cut short).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/length_prefix.hpp"
#include "base/utf8.hpp"
#include "checks.hpp"
#include "json/error.hpp"
#include "transfer/codec.hpp"
#include "transfer/frame_json.hpp"
#include "transfer/limits.hpp"
#include "transfer/refused.hpp"

using namespace brisvan;
using namespace brisvan::fuzz;
using transfer::Frame;

namespace {

namespace asio = boost::asio;

class LinkEnded : public Error {
 public:
  LinkEnded() : Error("Link closed") {}
};

// Hands out the packets it was given, then fails; keeps what is sent to it.
class ScriptedLink : public transfer::PacketLink {
 public:
  ScriptedLink(std::vector<Bytes> incoming, std::size_t max_packet)
      : incoming_(std::move(incoming)), max_packet_(max_packet) {}

  std::size_t max_packet() const override { return max_packet_; }
  asio::awaitable<void> send_packet(ByteView bytes) override {
    check(!bytes.empty() && bytes.size() <= max_packet_, "a sent packet holds 1 to max_packet bytes");
    sent_.emplace_back(bytes.begin(), bytes.end());
    co_return;
  }
  asio::awaitable<Bytes> recv_packet() override {
    if (next_ == incoming_.size()) throw LinkEnded();
    co_return incoming_[next_++];
  }
  asio::awaitable<void> finish() override { co_return; }

  std::size_t taken() const { return next_; }
  const std::vector<Bytes>& sent() const { return sent_; }

 private:
  std::vector<Bytes> incoming_;
  std::size_t next_ = 0;
  std::size_t max_packet_;
  std::vector<Bytes> sent_;
};

asio::io_context& io() {
  static asio::io_context context;
  return context;
}

Frame run(asio::awaitable<Frame> task) {
  std::optional<Frame> result;
  std::exception_ptr error;
  asio::co_spawn(io(), std::move(task), [&](std::exception_ptr e, Frame f) {
    if (e)
      error = e;
    else
      result.emplace(std::move(f));
  });
  io().restart();
  io().run();
  if (error) std::rethrow_exception(error);
  check(result.has_value(), "a read ends");
  return std::move(*result);
}

bool run(asio::awaitable<void> task) {
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io(), std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  io().restart();
  io().run();
  if (error) std::rethrow_exception(error);
  check(done, "a write ends");
  return true;
}

// How one read must end, worked out from the framing rules alone.
struct Expected {
  enum class Kind { Frame, Refused, JsonError, CodecError, LinkEnded } kind;
  std::size_t packets = 0;  // taken from the link by then
  std::string text;         // the error message or the refusal's reason
  std::optional<Frame> frame;
};

Expected ends(Expected::Kind kind, std::size_t packets, std::string text = {}, std::optional<Frame> frame = {}) {
  return Expected{kind, packets, std::move(text), std::move(frame)};
}

Expected expect_read(const std::vector<Bytes>& packets, std::size_t from) {
  using Kind = Expected::Kind;
  std::size_t i = from;
  if (i == packets.size()) return ends(Kind::LinkEnded, i);
  const Bytes& head = packets[i++];
  if (head.size() != LENGTH_PREFIX_BYTES) return ends(Kind::CodecError, i, "could not convert slice to array");
  const std::uint32_t n = read_length_prefix(head.data());
  if (n == 0 || n > transfer::MAX_CONTROL_FRAME_BYTES) return ends(Kind::CodecError, i, "Invalid control frame length");
  Bytes body;
  while (body.size() < n) {
    if (i == packets.size()) return ends(Kind::LinkEnded, i);
    const Bytes& packet = packets[i++];
    if (packet.empty() || packet.size() > n - body.size()) return ends(Kind::CodecError, i, "Invalid control data");
    body.insert(body.end(), packet.begin(), packet.end());
  }
  auto parsed = outcome([&] { return transfer::parse_frame(ByteView(body)); });
  if (!parsed.ok()) {
    check(failed_with<json::JsonError>(parsed), "a frame that does not parse is a JSON error");
    return ends(Kind::JsonError, i, parsed.message);
  }
  if (auto* refused = std::get_if<Frame::Refused>(&parsed.value->value)) return ends(Kind::Refused, i, refused->reason);
  return ends(Kind::Frame, i, {}, std::move(parsed.value));
}

void check_read(const Expected& expected, const Outcome<Frame>& got, std::size_t taken) {
  using Kind = Expected::Kind;
  check(taken == expected.packets, "the reader takes the frame's packets and no more");
  switch (expected.kind) {
    case Kind::Frame:
      check(got.ok() && *got.value == *expected.frame, "a frame reads as its JSON parses");
      return;
    case Kind::Refused: {
      check(!got.ok(), "a refused frame is raised");
      const auto* refused = find_cause<transfer::Refused>(got.error);
      check(refused && refused->reason() == expected.text, "a refused frame is raised with its reason");
      check(got.message == transfer::fmt_peer_refused(expected.text), "a refusal reads as such");
      return;
    }
    case Kind::JsonError:
      check(failed_with<json::JsonError>(got) && got.message == expected.text, "a JSON error passes up unchanged");
      return;
    case Kind::CodecError:
      check(!got.ok() && got.message == expected.text, "a framing error says which");
      check(!failed_with<json::JsonError>(got) && !find_cause<transfer::Refused>(got.error),
            "a framing error is the codec's own");
      return;
    case Kind::LinkEnded:
      check(failed_with<LinkEnded>(got), "the link's error passes up unchanged");
      return;
  }
}

// Written through a link of the given packet size, the frame reads back as itself.
void check_rewrite(const Frame& frame, std::size_t max_packet) {
  const std::string json = transfer::frame_to_json(frame);
  check(is_valid_utf8(json), "a frame is written as UTF-8");
  ScriptedLink out({}, max_packet);
  auto written = outcome([&] { return run(transfer::write_control_frame(out, frame)); });
  check(written.ok(), "a frame that was read can be written");

  const auto& packets = out.sent();
  const auto length = length_prefix(static_cast<std::uint32_t>(json.size()));
  check(!packets.empty() && packets[0] == Bytes(length.begin(), length.end()), "a frame starts with its length");
  std::string body;
  for (std::size_t i = 1; i < packets.size(); ++i) {
    check(i + 1 == packets.size() || packets[i].size() == max_packet, "the writer fills its packets");
    body.append(as_text(packets[i]));
  }
  check(body == json, "a frame's packets hold its compact JSON");

  ScriptedLink back(packets, max_packet);
  auto again = outcome([&] { return run(transfer::read_control_frame(back)); });
  check(back.taken() == packets.size(), "a written frame is read whole");
  if (auto* refused = std::get_if<Frame::Refused>(&frame.value)) {
    const auto* raised = find_cause<transfer::Refused>(again.error);
    check(!again.ok() && raised && raised->reason() == refused->reason, "a written refusal reads back");
  } else {
    check(again.ok() && *again.value == frame, "a written frame reads back as itself");
  }
}

// A link carries at least the 4-byte length in one packet.
constexpr std::size_t WRITER_PACKETS[] = {4, 5, 7, 16, 64, 1000, 16384, 262144};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t max_packet = WRITER_PACKETS[data[0] % std::size(WRITER_PACKETS)];
  std::vector<Bytes> packets;
  for (std::size_t at = 1; at + 2 <= size;) {
    std::size_t n = (std::size_t{data[at]} << 8) | data[at + 1];
    at += 2;
    n = std::min(n, size - at);
    packets.emplace_back(data + at, data + at + n);
    at += n;
  }

  ScriptedLink link(packets, transfer::MAX_CONTROL_FRAME_BYTES);
  for (;;) {
    Expected expected = expect_read(packets, link.taken());
    auto got = outcome([&] { return run(transfer::read_control_frame(link)); });
    check_read(expected, got, link.taken());
    if (expected.kind == Expected::Kind::Frame) {
      check_rewrite(*expected.frame, max_packet);
    } else if (expected.kind == Expected::Kind::Refused) {
      check_rewrite(Frame{Frame::Refused{expected.text}}, max_packet);
    } else {
      break;
    }
  }
  return 0;
}
