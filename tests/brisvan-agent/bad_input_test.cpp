// Bad input from outside against a running `brisvan run`: a hostile peer on a
// real LAN link, and a service that sends what it should not. The agent logs
// one line for what fails (nothing for what it can drop unseen), keeps running
// and keeps receiving.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent/lan/lan_accept.hpp"
#include "agent/lan/lan_offer.hpp"
#include "agent/lan/lan_stream.hpp"
#include "agent/lan/private_net.hpp"
#include "agent/records/client_message_json.hpp"
#include "agent/records/socket_address.hpp"
#include "agent/service/websocket_link.hpp"
#include "base/length_prefix.hpp"
#include "base/uuid.hpp"
#include "runtime/runtime.hpp"
#include "support/agent_process.hpp"
#include "support/files.hpp"
#include "support/netns.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/codec.hpp"
#include "transfer/frame_json.hpp"
#include "transfer/refused.hpp"

namespace brisvan::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::ClientMessage;
using records::Signal;
using test::random_bytes;
using test::read_file;
using test::write_file;
using transfer::Entry;
using transfer::Frame;

std::string hash_of(std::string_view data) {
  transfer::ChunkedHasher hasher;
  hasher.update(as_bytes(data));
  return hasher.finish();
}

std::string random_identity() {
  static const char digits[] = "0123456789abcdef";
  std::random_device seed;
  std::mt19937 gen(seed());
  std::string id(64, '0');
  for (auto& c : id) c = digits[gen() % 16];
  return id;
}

// text as a JSON string.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every path under folder with its size (-1 for a folder), leaving out the
// subfolders named in skip.
std::map<std::string, std::intmax_t> tree(const fs::path& folder, const std::set<fs::path>& skip = {}) {
  std::map<std::string, std::intmax_t> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (skip.count(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    // What the agent prints is no file of its own.
    const bool output = it->path().filename() == "run.out";
    out[fs::relative(it->path(), folder).string()] =
        it->is_directory() || output ? -1 : static_cast<std::intmax_t>(it->file_size());
  }
  return out;
}

// A device of the account that is no agent: it logs in on the service's socket
// like any device, offers a LAN link to an agent and says over it whatever a
// test wants.
class HostilePeer {
 public:
  HostilePeer(runtime::Runtime& rt, const test::TestService& service) : rt_(rt) {
    auto [id, token] = service.add_device("Hostile", "windows");
    id_ = id;
    token_ = token;
    socket_url_ = "ws" + service.site().substr(4) + "/api/socket";
  }
  const std::string& id() const { return id_; }

  // Sends one signal to the device `to` from a socket of its own.
  void signal(const std::string& to, const Uuid& session, Signal signal) {
    rt_.block_on(with_socket([&](service::ServiceLink& socket) -> asio::awaitable<void> {
      std::string text = records::client_message_to_json(
          ClientMessage{ClientMessage::Signal{parse_uuid(to), session, std::move(signal)}});
      co_await socket.send_text(std::move(text));
    }));
  }

  // Offers `to` a LAN link for `session` as a sender does; the link once the
  // agent has connected and proved the token.
  lan::LanStream offer_link(const std::string& to, const Uuid& session) {
    lan::LanOffer offer = lan::make_lan_offer(rt_.executor());
    signal(to, session, Signal{Signal::Local{offer.offer}});
    lan::LanAcceptLimits limits;
    limits.window = 10s;
    return rt_.block_on(lan::accept_lan_peer(offer.listener, offer.config, offer.token, limits));
  }

 private:
  asio::awaitable<void> with_socket(std::function<asio::awaitable<void>(service::ServiceLink&)> body) {
    std::string url = socket_url_;
    std::unique_ptr<service::ServiceLink> socket = co_await service::connect_websocket(std::move(url));
    std::string login =
        records::client_message_to_json(ClientMessage{ClientMessage::Login{parse_uuid(id_), token_}});
    co_await socket->send_text(std::move(login));
    for (;;) {
      service::ServiceMessage message = co_await socket->receive();
      if (message.kind != service::ServiceMessage::Kind::Text) throw std::runtime_error("the service did not log us in");
      if (message.text.find("\"ready\"") != std::string::npos) break;
    }
    co_await body(*socket);
    // A signal to nobody comes back as `unavailable`: by then the service has
    // passed on everything sent before it, and the socket may go.
    std::string probe = records::client_message_to_json(
        ClientMessage{ClientMessage::Signal{Uuid::generate_v4(), Uuid::generate_v4(), Signal{Signal::Reject{}}}});
    co_await socket->send_text(std::move(probe));
    for (;;) {
      service::ServiceMessage message = co_await socket->receive();
      if (message.kind != service::ServiceMessage::Kind::Text) throw std::runtime_error("the service went away");
      if (message.text.find("\"unavailable\"") != std::string::npos) break;
    }
    socket->abort();
  }

  runtime::Runtime& rt_;
  std::string id_, token_, socket_url_;
};

// A receiving agent and a genuine sending agent, both running `brisvan run`,
// on a machine with a private address so that transfers take the LAN.
struct BadInputTest : ::testing::Test {
  test::ThreadNetworkNamespace network;
  lan::test::TestInterface net{"brvbad0", {"10.66.0.1/24"}};
  test::TestService service;
  runtime::Runtime rt{2};
  test::AgentProcess receiver{BRISVAN_PROGRAM_PATH};
  test::AgentProcess sender{BRISVAN_PROGRAM_PATH};
  pid_t receiver_pid = -1;
  int transfers = 0;

  void SetUp() override {
    receiver.enroll(service, "Receiver");
    sender.enroll(service, "Sender");
    receiver.start();
    sender.start();
    receiver_pid = receiver.pid();
    ASSERT_TRUE(test::devices_online(service, 2)) << logs();
  }

  std::string logs() const {
    return "receiver log:\n" + receiver.log() + receiver.output() + "sender log:\n" + sender.log() + sender.output();
  }

  // How many sockets the receiver has opened to the service, and whether the
  // service lists it online.
  std::size_t receiver_sessions() const {
    return count_of(service.control("GET", "/test/sessions"), "\"device\": \"" + receiver.id() + "\"");
  }
  bool receiver_online() const {
    const std::string devices = service.control("GET", "/test/devices");
    auto at = devices.find("\"id\": \"" + receiver.id() + "\"");
    if (at == std::string::npos) return false;
    auto end = devices.find('}', at);
    return devices.substr(at, end - at).find("\"online\": true") != std::string::npos;
  }

  // The receiver's log past its start line.
  std::vector<std::string> receiver_log_lines() const {
    auto lines = lines_of(receiver.log());
    if (!lines.empty() && lines.front() == "Brisvan agent started") lines.erase(lines.begin());
    return lines;
  }

  std::vector<std::string> signal_types(const std::string& from, const std::string& to) const {
    std::vector<std::string> types;
    for (const auto& s : service.signals()) {
      if (s.device == from && s.to == to) types.push_back(s.type);
    }
    return types;
  }

  // A folder from the genuine sender, which must arrive whole over the LAN.
  void genuine_transfer() {
    const std::string name = "album-" + std::to_string(++transfers);
    test::TempDir source;
    const std::string big = random_bytes(2u << 20, static_cast<unsigned>(transfers));
    write_file(source / name / "big.bin", big);
    write_file(source / name / "sub" / "note.txt", "hello " + name);
    const std::string job = sender.queue(receiver.id(), {source / name});
    auto records = test::job_records(service, sender.id(), job, 30s);
    ASSERT_FALSE(records.empty()) << logs();
    EXPECT_EQ(records.back().state, "complete") << logs();
    EXPECT_EQ(records.back().route, "lan");
    // Over the LAN link itself, not WebRTC after it.
    for (const auto& type : signal_types(sender.id(), receiver.id())) EXPECT_EQ(type, "local");
    EXPECT_TRUE(read_file(receiver.receive() / name / "big.bin") == big) << name << " differs";
    EXPECT_EQ(read_file(receiver.receive() / name / "sub" / "note.txt"), "hello " + name);
  }

  // The agent is the same process as at the start, and online.
  void still_running() {
    EXPECT_TRUE(receiver.alive()) << logs();
    EXPECT_EQ(test::lock_holder(receiver.state() / "agent.lock"), receiver_pid);
    EXPECT_TRUE(test::eventually([&] { return receiver_online(); }, 20s)) << logs();
  }
};

// ---------------------------------------------------------------------------
// A hostile peer.

struct PeerContext {
  lan::LanStream& link;
  fs::path outside;  // the folder around the agent's receiving root
};

using PeerStep = std::function<asio::awaitable<void>(PeerContext&)>;

struct PeerCase {
  const char* name = "";
  // What a well-behaved sender says first; the genuine transfer runs after it,
  // while this link is still open.
  PeerStep prelude = {};
  PeerStep fault = {};
  // The error the agent refuses with and logs (or message_at gives it).
  std::string message = {};
  std::function<std::string(const PeerContext&)> message_at = {};
  // The message as the log shows it, where that differs.
  std::string logged = {};
  // Whether the peer stays to read the refusal.
  bool reads_refusal = true;
  // Part files that may stay for a resume.
  bool keeps_partial = false;
  // Files directly in the root that the hostile transfer leaves, with their content.
  std::map<std::string, std::string> landed = {};
};

// (No temporaries inside co_await expressions: this compiler destroys some of them twice.)
asio::awaitable<void> send(PeerContext& c, Frame frame) { co_await transfer::write_control_frame(c.link, frame); }

asio::awaitable<void> send_raw(PeerContext& c, std::string bytes) {
  const ByteView view = as_bytes(bytes);
  co_await c.link.send_packet(view);
}

asio::awaitable<void> send_length(PeerContext& c, std::uint32_t n) {
  const auto head = length_prefix(n);
  co_await c.link.send_packet(ByteView(head));
}

// Offers files and takes the plan, which must ask for all of them from byte 0.
asio::awaitable<void> offer_entries(PeerContext& c, std::vector<Entry> entries) {
  Frame files{Frame::Files{random_identity(), entries}};
  co_await transfer::write_control_frame(c.link, files);
  Frame plan = co_await transfer::read_control_frame(c.link);
  auto* offsets = std::get_if<Frame::Plan>(&plan.value);
  if (!offsets || offsets->offsets != std::vector<std::optional<std::uint64_t>>(entries.size(), 0))
    throw std::runtime_error("not the plan of a new transfer");
}

PeerStep offer(std::vector<Entry> entries) {
  return [entries](PeerContext& c) { return offer_entries(c, entries); };
}

// Offers one file under path.
PeerStep offer_path(std::function<std::string(const PeerContext&)> path) {
  return [path](PeerContext& c) {
    return send(c, Frame{Frame::Files{random_identity(), {Entry{path(c), 5, hash_of("climb"), std::nullopt}}}});
  };
}

// One LAN frame's body a byte over the limit. It is made of whole frames, so
// that what the agent reads of it after refusing is no garbage: its link stays
// up until this side has read the refusal, instead of being reset.
std::string oversized_lan_frame() {
  std::string body;
  const std::size_t size = lan::LAN_CHUNK_SIZE + 1;
  while (body.size() < size) {
    const std::size_t payload = std::min<std::size_t>(65536, size - body.size() - 4);
    const auto head = length_prefix(static_cast<std::uint32_t>(payload));
    body.append(head.begin(), head.end());
    body.append(payload, 'x');
  }
  return body;
}

std::string note_json(const std::string& body) { return transfer::frame_to_json(Frame{Frame::Text{body}}); }

const std::vector<PeerCase>& peer_cases() {
  static const std::vector<PeerCase> cases = {
      {.name = "PlanBeforeAnyOffer",
       .fault = [](PeerContext& c) { return send(c, Frame{Frame::Plan{std::vector<std::optional<std::uint64_t>>{0}}}); },
       .message = "Invalid transfer offer"},
      {.name = "CompleteInPlaceOfTheData",
       .prelude = offer({Entry{"three.txt", 3, hash_of("abc"), std::nullopt}}),
       .fault = [](PeerContext& c) { return send(c, Frame{Frame::Complete{}}); },
       .message = "Unexpected file data",
       .keeps_partial = true},
      {.name = "LanFrameOverItsLimit",
       .fault = [](PeerContext& c) { return send_raw(c, oversized_lan_frame()); },
       .message = "Invalid LAN frame length"},
      {.name = "ControlFrameOverItsLimit",
       .fault = [](PeerContext& c) {
         return send_length(c, static_cast<std::uint32_t>(transfer::MAX_CONTROL_FRAME_BYTES + 1));
       },
       .message = "Invalid control frame length"},
      {.name = "DataPastTheEndOfTheFile",
       .prelude = offer({Entry{"ten.bin", 10, hash_of("0123456789"), std::nullopt}}),
       .fault = [](PeerContext& c) { return send_raw(c, "0123456789A"); },
       .message = "Unexpected file data",
       .keeps_partial = true},
      {.name = "PathClimbingOutOfTheRoot",
       .fault = offer_path([](const PeerContext&) { return std::string("inner/../../escape.txt"); }),
       .message = "Invalid file path: inner/../../escape.txt"},
      {.name = "PathWithBackslashes",
       .fault = offer_path([](const PeerContext&) { return std::string("..\\escape.txt"); }),
       .message = "Invalid file path: ..\\escape.txt"},
      {.name = "AbsolutePath",
       .fault = offer_path([](const PeerContext& c) { return (c.outside / "escape.txt").string(); }),
       .message_at = [](const PeerContext& c) { return "Invalid file path: " + (c.outside / "escape.txt").string(); }},
      // A name that would end the log line and forge the next one.
      {.name = "PathThatWouldForgeALogLine",
       .fault = offer_path([](const PeerContext&) { return std::string("evil\nBrisvan agent started"); }),
       .message = "Invalid file path: evil\nBrisvan agent started",
       .logged = "Invalid file path: evil\\nBrisvan agent started"},
      {.name = "WrongHash",
       .prelude = offer({Entry{"good.txt", 4, hash_of("good"), std::nullopt},
                         Entry{"bad.txt", 8, hash_of("original"), std::nullopt}}),
       .fault = [](PeerContext& c) -> asio::awaitable<void> {
         std::string good = "good", tampered = "tampered";
         co_await send_raw(c, std::move(good));
         co_await send_raw(c, std::move(tampered));
       },
       .message = "Integrity check failed: bad.txt",
       .landed = {{"good.txt", "good"}}},
      {.name = "EmptyNote",
       .fault = [](PeerContext& c) { return send(c, Frame{Frame::Text{""}}); },
       .message = "Invalid text message"},
      {.name = "NoteOverItsLimit",
       .fault = [](PeerContext& c) { return send(c, Frame{Frame::Text{std::string(transfer::MAX_TEXT_NOTE_LEN + 1, 'n')}}); },
       .message = "Invalid text message"},
      {.name = "NoteLongerThanItsHeader",
       .fault = [](PeerContext& c) -> asio::awaitable<void> {
         std::string json = note_json("Buy milk");
         co_await send_length(c, static_cast<std::uint32_t>(json.size() - 5));
         co_await send_raw(c, std::move(json));
       },
       .message = "Invalid control data"},
      // The peer goes away in the middle of the frame.
      {.name = "NoteShorterThanItsHeader",
       .fault = [](PeerContext& c) -> asio::awaitable<void> {
         std::string json = note_json("Buy milk");
         co_await send_length(c, static_cast<std::uint32_t>(json.size() + 10));
         co_await send_raw(c, std::move(json));
       },
       .message = "unexpected end of file",
       .reads_refusal = false},
  };
  return cases;
}

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

struct HostilePeerTest : BadInputTest, ::testing::WithParamInterface<PeerCase> {};

TEST_P(HostilePeerTest, RefusedLoggedOnceAndTheAgentGoesOn) {
  const PeerCase& bad = GetParam();
  HostilePeer peer(rt, service);
  const std::set<fs::path> own = {receiver.state(), receiver.receive()};
  const auto outside_before = tree(receiver.folder(), own);

  const Uuid session = Uuid::generate_v4();
  std::optional<lan::LanStream> link(peer.offer_link(receiver.id(), session));
  PeerContext context{*link, receiver.folder()};
  if (bad.prelude) rt.block_on(bad.prelude(context));

  // With the hostile link open, a genuine transfer goes through.
  genuine_transfer();

  const std::string message = bad.message_at ? bad.message_at(context) : bad.message;
  std::string refusal;
  rt.block_on([&]() -> asio::awaitable<void> {
    co_await bad.fault(context);
    if (!bad.reads_refusal) co_return;
    try {
      co_await transfer::read_control_frame(context.link);
    } catch (const transfer::Refused& e) {
      refusal = e.reason();
    }
  }());
  link.reset();
  // The peer is told why, as far as a refusal holds.
  if (bad.reads_refusal) {
    EXPECT_EQ(refusal, message.substr(0, transfer::REFUSAL_REASON_MAX_CHARS));
  }
  const std::string line = "Incoming LAN transfer: " + (bad.logged.empty() ? message : bad.logged);
  EXPECT_TRUE(test::eventually([&] { return !receiver_log_lines().empty(); }, 20s)) << logs();
  // The service heard how it ended.
  EXPECT_TRUE(test::eventually([&] {
    for (auto& a : service.activity()) {
      if (a.device == receiver.id() && a.id == session.to_string() && a.state == "failed") return true;
    }
    return false;
  }, 5s));

  // Still the same agent, on the same service session, and it still receives.
  still_running();
  EXPECT_EQ(receiver_sessions(), 1u);
  genuine_transfer();
  EXPECT_EQ(receiver_log_lines(), std::vector<std::string>{line}) << logs();

  // Nothing beside the root changed, and in it only what it should hold.
  EXPECT_EQ(tree(receiver.folder(), own), outside_before);
  EXPECT_FALSE(fs::exists(receiver.folder() / "escape.txt"));
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(receiver.receive())) top.insert(e.path().filename().string());
  std::set<std::string> expected = {"album-1", "album-2"};
  for (const auto& [name, content] : bad.landed) {
    expected.insert(name);
    EXPECT_EQ(read_file(receiver.receive() / name), content);
  }
  if (fs::exists(receiver.receive() / ".brisvan-partials")) expected.insert(".brisvan-partials");
  EXPECT_EQ(top, expected);
  // Part files of the hostile transfer: kept only where a resume could use them.
  std::vector<std::string> parts;
  if (fs::exists(receiver.receive() / ".brisvan-partials")) {
    for (const auto& e : fs::recursive_directory_iterator(receiver.receive() / ".brisvan-partials")) {
      if (e.path().extension() == ".part" && e.path().parent_path().filename().string().starts_with(peer.id()))
        parts.push_back(e.path().filename().string());
    }
  }
  if (bad.keeps_partial) {
    EXPECT_EQ(parts, std::vector<std::string>{"0.part"});
  } else {
    EXPECT_TRUE(parts.empty()) << parts.front();
  }
  EXPECT_EQ(sender.log(), "Brisvan agent started\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostilePeerTest, ::testing::ValuesIn(peer_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Offers whose address takes the connection and then never speaks TLS: each
// attempt ends at its connect limit and gives its session permit back, so a
// genuine sender after them still gets the LAN.
TEST_F(BadInputTest, LanPeersThatNeverAnswerGiveTheirPermitsBack) {
  HostilePeer peer(rt, service);
  lan::test::BoundListener silent("10.66.0.1");
  lan::LanOffer offer = lan::make_lan_offer(rt.executor());
  offer.offer.addresses = {records::socket_address_from_text("10.66.0.1:" + std::to_string(silent.port()))};
  for (int i = 0; i < 4; ++i) peer.signal(receiver.id(), Uuid::generate_v4(), Signal{Signal::Local{offer.offer}});
  // As many attempts as there are permits; each gives up on its own.
  for (int i = 0; i < 3; ++i) {
    const int connection = silent.accept(5000ms);
    EXPECT_TRUE(lan::test::ends_within(connection, 5000ms));
    ::close(connection);
  }

  genuine_transfer();
  EXPECT_EQ(signal_types(sender.id(), receiver.id()), std::vector<std::string>{"local"});
  EXPECT_TRUE(receiver_log_lines().empty()) << logs();
  still_running();
}

// ---------------------------------------------------------------------------
// A hostile service.

struct ServiceCase {
  const char* name = "";
  // The messages, given the hostile device's id; a text starting with "hex:" goes as binary.
  std::function<std::vector<std::string>(const std::string& from)> messages = {};
  // Start of the one log line, or empty for none.
  std::string logged = {};
  bool reconnects = false;
};

std::string signal_from(const std::string& from, const std::string& signal) {
  return R"({"type":"signal","from":")" + from + R"(","session":")" + Uuid::generate_v4().to_string() +
         R"(","signal":)" + signal + "}";
}

const std::vector<ServiceCase>& service_cases() {
  static const std::vector<ServiceCase> cases = {
      {"NotJson", [](const std::string&) { return std::vector<std::string>{"{not json"}; },
       "Directory connection: key must be a string at line 1 column 2", true},
      {"SignalWithoutItsPayload",
       [](const std::string& from) {
         return std::vector<std::string>{R"({"type":"signal","from":")" + from + R"(","session":")" +
                                         Uuid::generate_v4().to_string() + R"("})"};
       },
       "Directory connection: missing field `signal`", true},
      {"DevicesOfTheWrongShape",
       [](const std::string&) { return std::vector<std::string>{R"({"type":"devices","devices":{"id":1}})"}; },
       "Directory connection: invalid type: map", true},
      {"SignalOfAnUnknownType",
       [](const std::string& from) {
         return std::vector<std::string>{signal_from(from, R"({"type":"candidate","candidate":"a=x"})")};
       },
       "Directory connection: unknown variant `candidate`", true},
      // The event's own text in the log cannot end its line and forge the next.
      {"UnknownTypeThatWouldForgeALogLine",
       [](const std::string&) { return std::vector<std::string>{R"({"type":"nope\nBrisvan agent started"})"}; },
       "Directory connection: unknown variant `nope\\nBrisvan agent started`", true},
      {"BinaryMessage", [](const std::string&) { return std::vector<std::string>{"hex:00ff"}; }, "", true},
      {"TextOverTheLimit",
       [](const std::string&) { return std::vector<std::string>{std::string(65537, ' ')}; }, "", true},
      // Signals about sessions the agent never had.
      {"AnswerRejectAndUnavailableForUnknownSessions",
       [](const std::string& from) {
         return std::vector<std::string>{
             signal_from(from, R"({"type":"answer","sdp":"v=0\r\n"})"), signal_from(from, R"({"type":"reject"})"),
             R"({"type":"unavailable","session":")" + Uuid::generate_v4().to_string() + R"("})"};
       },
       ""},
      // More LAN offers than there are session permits, none of which can connect:
      // each gives its permit back.
      {"LanOffersThatCannotConnect",
       [](const std::string& from) {
         std::vector<std::string> out;
         const std::string token(64, 'a');
         for (int i = 0; i < 4; ++i) {
           out.push_back(signal_from(from, R"({"type":"local","offer":{"addresses":["10.66.0.1:)" +
                                               std::to_string(1100 + i) + R"("],"certificate":"AAAA","token":")" +
                                               token + R"("}})"));
         }
         out.push_back(signal_from(from, R"({"type":"local","offer":{"addresses":[],"certificate":"","token":"short"}})"));
         return out;
       },
       ""},
      {"WebRtcOfferThatIsNotSdp",
       [](const std::string& from) {
         return std::vector<std::string>{signal_from(from, R"({"type":"offer","sdp":"not sdp","relay":false})")};
       },
       "Incoming connection: "},
  };
  return cases;
}

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

struct HostileServiceTest : BadInputTest, ::testing::WithParamInterface<ServiceCase> {};

TEST_P(HostileServiceTest, LoggedOnceAndTheAgentGoesOn) {
  const ServiceCase& bad = GetParam();
  HostilePeer peer(rt, service);
  for (const auto& text : bad.messages(peer.id())) {
    const std::string body = text.starts_with("hex:")
                                 ? R"({"device":")" + receiver.id() + R"(","binary":")" + text.substr(4) + R"("})"
                                 : R"({"device":")" + receiver.id() + R"(","text":)" + quoted(text) + "}";
    EXPECT_NE(service.control("POST", "/test/send", body).find("\"sockets\": 1"), std::string::npos);
  }
  if (bad.reconnects) {
    EXPECT_TRUE(test::eventually([&] { return receiver_sessions() == 2 && receiver_online(); }, 20s)) << logs();
  }
  if (!bad.logged.empty()) {
    EXPECT_TRUE(test::eventually([&] { return !receiver_log_lines().empty(); }, 20s)) << logs();
  }

  still_running();
  genuine_transfer();
  EXPECT_EQ(receiver_sessions(), bad.reconnects ? 2u : 1u) << service.control("GET", "/test/sessions");

  auto lines = receiver_log_lines();
  if (bad.logged.empty()) {
    EXPECT_TRUE(lines.empty()) << logs();
  } else {
    ASSERT_EQ(lines.size(), 1u) << logs();
    EXPECT_TRUE(lines[0].starts_with(bad.logged)) << lines[0];
  }
  if (std::string(bad.name) == "WebRtcOfferThatIsNotSdp") {
    // The offering device hears that it will not be answered.
    bool rejected = false;
    for (const auto& s : service.signals()) {
      if (s.device == receiver.id() && s.to == peer.id() && s.type == "reject") rejected = true;
    }
    EXPECT_TRUE(rejected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileServiceTest, ::testing::ValuesIn(service_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisvan::agent
#endif
