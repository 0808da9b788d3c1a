// WebRTC link operations: one side of a transfer over a data channel, with the
// descriptions exchanged as JSON string lines on standard input and output, so
// that another process or a browser can take the other side. The data goes
// behind its length (8 bytes, big-endian), and the receiving side answers one
// byte once it has it all: closing a channel does not wait for the peer to
// have read what was sent.
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "agent/records/server_event_json.hpp"
#include "agent/rtc/data_channel_link.hpp"
#include "agent/rtc/incoming_channel.hpp"
#include "agent/rtc/peer_connection.hpp"
#include "base/error.hpp"
#include "json/json.hpp"
#include "json/writer.hpp"
#include "probe.hpp"
#include "runtime/deadline.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::probe {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Moves one file over a WebRTC data channel, either as the side that makes the offer or as the
// side that answers. Both operations read the ICE servers from a JSON file, build a peer
// connection and swap one description line each way before the link opens. The offering side
// prints first and then waits for input, while the answering side reads first, so the two can be
// joined pipe to pipe without both waiting. After the swap each side prints the route in use, and
// the file travels as packets until the link ends.
struct Options {
  std::string ice;
  std::string data;  // --send or --out
  bool relay = false;
};

// The caller names the flag that fills data, so one parser serves both operations. With
// relay_option false, --relay falls through to the usage error, as does a flag that comes last
// without its value.
Options parse_options(const Args& args, const char* data_flag, const char* usage, bool relay_option) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (relay_option && args[i] == "--relay") {
      o.relay = true;
    } else if (args[i] == "--ice" && i + 1 < args.size()) {
      o.ice = args[++i];
    } else if (args[i] == data_flag && i + 1 < args.size()) {
      o.data = args[++i];
    } else {
      throw UsageError{usage};
    }
  }
  if (o.ice.empty() || o.data.empty()) throw UsageError{usage};
  return o;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Could not read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<records::IceServer> read_ice_servers(const std::string& path) {
  auto text = read_file(path);
  return records::parse_ice_servers(as_bytes(text));
}

// A description spans several lines; JSON escaping turns its line breaks into escapes, so it fits
// on one line. The flush matters because the other side waits for this line before it goes on.
void print_json_line(const std::string& text) {
  std::string line;
  json::append_escaped(line, text);
  std::cout << line << '\n' << std::flush;
}

std::string read_json_line() {
  std::string line;
  if (!std::getline(std::cin, line)) throw Error("No description on standard input");
  auto reader = json::Reader::text(line);
  return json::read_whole<std::string>(reader);
}

int rtc_offer(const Args& args) {
  auto o = parse_options(args, "--send", "--ice FILE [--relay] --send FILE", true);
  auto servers = read_ice_servers(o.ice);
  auto payload = read_file(o.data);
  runtime::Runtime rt(2);
  auto pc = rt.block_on(rtc::build_peer_connection(std::move(servers), o.relay));
  auto offer = std::move(*rt.block_on([&]() -> asio::awaitable<std::optional<rtc::OfferChannel>> {
    co_return co_await rtc::create_offer_channel(*pc);
  }()));
  print_json_line(offer.sdp);
  rtc::SessionDescription answer{rtc::SessionDescription::Type::Answer, read_json_line()};
  rt.block_on([&]() -> asio::awaitable<void> {
    co_await rtc::set_remote_description(*pc, std::move(answer));
    co_await offer.link.wait_open(18s);
    auto route = co_await rtc::selected_route(*pc);
    std::cout << records::route_name(route) << '\n' << std::flush;
    Bytes length(8);
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(std::uint64_t(payload.size()) >> (56 - 8 * i));
    co_await offer.link.send_packet(length);
    ByteView bytes = as_bytes(payload);
    for (std::size_t at = 0; at < bytes.size(); at += rtc::RTC_CHUNK_SIZE) {
      co_await offer.link.send_packet(bytes.subspan(at, std::min(rtc::RTC_CHUNK_SIZE, bytes.size() - at)));
    }
    co_await offer.link.finish();
    auto ack = co_await offer.link.recv_packet();
    if (ack.size() != 1 || ack[0] != 1) throw Error("The peer did not confirm the data");
    co_await rtc::close_peer_connection(*pc);
  }());
  return 0;
}

int rtc_answer(const Args& args) {
  auto o = parse_options(args, "--out", "--ice FILE --out FILE", false);
  auto servers = read_ice_servers(o.ice);
  rtc::SessionDescription offer{rtc::SessionDescription::Type::Offer, read_json_line()};
  runtime::Runtime rt(2);
  auto pc = rt.block_on(rtc::build_peer_connection(std::move(servers), o.relay));
  auto handover = rtc::make_channel_handover(rt.executor());
  pc->set_data_channel_handler(rtc::on_data_channel_handler(handover));
  auto sdp = rt.block_on([&]() -> asio::awaitable<std::string> {
    co_await rtc::set_remote_description(*pc, std::move(offer));
    auto answer = co_await rtc::create_answer(*pc);
    co_return co_await rtc::apply_local_description(*pc, std::move(answer));
  }());
  print_json_line(sdp);
  std::ofstream out(o.data, std::ios::binary | std::ios::trunc);
  if (!out) throw Error("Could not create " + o.data);
  rt.block_on([&]() -> asio::awaitable<void> {
    std::unique_ptr<rtc::DataChannelLink> link;
    try {
      link = co_await runtime::with_deadline(20s, handover->receive());
    } catch (const runtime::DeadlineElapsed&) {
    }
    if (!link) throw Error("No data channel from the peer");
    co_await link->wait_open(12s);
    auto route = co_await rtc::selected_route(*pc);
    std::cout << records::route_name(route) << '\n' << std::flush;
    Bytes length = co_await link->recv_packet();
    if (length.size() != 8) throw Error("No data length from the peer");
    std::uint64_t left = 0;
    for (auto byte : length) left = left << 8 | byte;
    while (left > 0) {
      Bytes packet = co_await link->recv_packet();
      if (packet.size() > left) throw Error("More data than announced");
      left -= packet.size();
      out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
    }
    const Bytes confirm(1, 1);
    co_await link->send_packet(confirm);
    co_await link->finish();
    // The sender closes once it has the confirmation.
    try {
      co_await link->recv_packet();
    } catch (const Error&) {
    }
    co_await rtc::close_peer_connection(*pc);
  }());
  out.close();
  if (!out) throw Error("Could not write " + o.data);
  return 0;
}

BRISVAN_PROBE_OP(rtc_offer_op, "rtc-offer", "--ice FILE [--relay] --send FILE", rtc_offer);
BRISVAN_PROBE_OP(rtc_answer_op, "rtc-answer", "--ice FILE --out FILE", rtc_answer);

}  // namespace
}  // namespace brisvan::probe
