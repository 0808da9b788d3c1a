// One transfer with the agent's own sessions: `send` plays the sending agent
// (run_outgoing_transfer), `receive` the receiving one (the incoming LAN or
// WebRTC session). Each prints the messages it would send to the service, one
// compact JSON line each, and reads the other side's lines on standard input,
// so that two processes joined pipe to pipe make one transfer.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>

#include "agent/records/client_message_json.hpp"
#include "agent/records/server_event_json.hpp"
#include "agent/run/incoming_sessions.hpp"
#include "agent/run/outgoing_transfer.hpp"
#include "agent/run/run_state.hpp"
#include "base/error.hpp"
#include "json/json.hpp"
#include "platform/path_text.hpp"
#include "transfer/paths.hpp"
#include "probe.hpp"
#include "runtime/runtime.hpp"
#include "transfer/prepare.hpp"
#include "transfer/refused.hpp"

namespace brisvan::probe {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using records::ClientMessage;
using records::Signal;
using MessageQueue = runtime::Channel<ClientMessage>;

// Runs one side of a transfer through the agent's session code, with standard output in the place
// of the service. Both operations build a run state whose service sender feeds a message queue,
// and a coroutine prints that queue as JSON lines. The sending side reads replies from standard
// input while its transfer runs; the receiving side reads its one starting signal before its
// runtime exists. The queue has to be closed before the printer's result is fetched, since the
// printer ends only on a closed queue. On the receiving side the last activity state printed helps
// decide whether the run succeeded.
const char* const SEND_USAGE =
    "PATH... --over lan|rtc [--ice FILE] [--to UUID] (prepares the files and folders and sends them as one "
    "transfer: lan makes the receiver an online Windows agent, so the LAN comes first, rtc a browser, so "
    "only WebRTC is tried; --ice: a JSON array of ICE servers, default none. Prints each message for the "
    "service as a JSON line, the closing record last; reads the receiver's answer or reject lines on "
    "standard input)";
const char* const RECEIVE_USAGE =
    "--root DIR --over lan|rtc [--ice FILE] [--from UUID] [--state DIR] (reads the sender's local (lan) or "
    "offer (rtc) signal line on standard input and runs one incoming session into DIR as the device --from "
    "sent it (a fixed UUID by default, so that a later run resumes); prints each message for the service as a "
    "JSON line, then \"landed <path>\" for each new file under DIR; log lines go to agent.log in --state, "
    "a temporary folder by default)";

const char* const DEFAULT_PEER = "00000000-0000-4000-8000-000000000001";

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Could not read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Leaving out --ice gives an empty path and so an empty server list, whereas a path that cannot be
// read is an error.
std::vector<records::IceServer> ice_servers_option(const std::string& path) {
  if (path.empty()) return {};
  auto text = read_text_file(path);
  return records::parse_ice_servers(as_bytes(text));
}

// A missing --over arrives here as an empty string and ends in the usage error too.
bool over_lan(const std::string& over, const char* usage) {
  if (over == "lan") return true;
  if (over == "rtc") return false;
  throw UsageError{usage};
}

// A run state whose service is this process's standard output.
std::shared_ptr<run::AgentShared> probe_state(fs::path receive, fs::path state_dir,
                                              std::shared_ptr<MessageQueue> queue) {
  // The .invalid domain is reserved and never resolves, so this site address cannot reach a real
  // host. The device id is new on each run.
  records::Config config{"https://probe.invalid", {Uuid::generate_v4(), "probe"}, std::move(receive)};
  auto shared = std::make_shared<run::AgentShared>(std::move(config), std::move(state_dir));
  // The sender and print_messages share this one queue, which is how a message meant for the
  // service ends up on standard output.
  shared->with_tables([&](run::RunTables& tables) { tables.service_sender.emplace(run::ServiceSender(queue)); });
  return shared;
}

// Prints every queued message until the queue is closed and empty; the state of
// the last activity record printed is the result.
asio::awaitable<std::optional<records::ActivityState>> print_messages(std::shared_ptr<MessageQueue> queue) {
  std::optional<records::ActivityState> last;
  for (;;) {
    bool closed = false;
    std::optional<ClientMessage> message;
    try {
      // An error from receive is taken as the sign that the queue is closed and has nothing left.
      message.emplace(co_await queue->receive());
    } catch (const Error&) {
      closed = true;
    }
    if (closed) break;
    // Messages of other kinds leave the state as it was, and a run without an activity record
    // returns no state at all.
    if (auto* activity = std::get_if<ClientMessage::Activity>(&message->value)) last = activity->activity.state;
    std::cout << records::client_message_to_json(*message) << '\n' << std::flush;
  }
  co_return last;
}

// Lines that are not messages are passed over without an error, because the other side's output
// also holds plain text, such as the "landed <path>" lines of the receiver. A line that starts
// with a brace but does not parse is dropped in the same way.
std::optional<ClientMessage> parse_message(const std::string& line) {
  if (line.empty() || line.front() != '{') return std::nullopt;
  try {
    auto reader = json::Reader::text(line);
    return json::read_whole<ClientMessage>(reader);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Answers and rejects from the receiver go to the attempt that waits for them,
// as the service session would deliver them.
void deliver_reply(run::AgentShared& shared, const ClientMessage& message) {
  auto* signal = std::get_if<ClientMessage::Signal>(&message.value);
  if (!signal) return;
  std::optional<run::AnswerReply> reply;
  if (auto* answer = std::get_if<Signal::Answer>(&signal->signal.value)) {
    reply.emplace(answer->sdp);
  } else if (std::holds_alternative<Signal::Reject>(signal->signal.value)) {
    // A reject fills the same reply slot as an answer, but with an error in place of the
    // description, so the waiting attempt hears of it at once.
    reply.emplace(Error("The peer did not accept the connection"));
  } else {
    return;
  }
  shared.with_tables([&](run::RunTables& tables) {
    // Only a session that still waits gets the reply. A second answer for the same session finds
    // no entry, since the first one erased it, and is ignored.
    auto found = tables.pending_sessions.find(signal->session);
    if (found == tables.pending_sessions.end()) return;
    // The slot is moved out first because erasing the entry destroys what is left in it.
    auto slot = std::move(found->second.reply);
    tables.pending_sessions.erase(found);
    slot.send(std::move(*reply));
  });
}

asio::awaitable<void> read_replies(run::AgentShared& shared) {
  // The descriptor object closes its handle when it is destroyed; working on a duplicate keeps the
  // process's own standard input open.
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, ::dup(STDIN_FILENO));
  std::string buffer;
  for (;;) {
    std::size_t n = 0;
    bool ended = false;
    try {
      // The read may bring in more than one line, and n counts up to and including the first
      // newline. With "{a}\n{b" in the buffer n is 4: the first 3 characters are parsed, 4 are
      // erased, and "{b" stays for the next round.
      n = co_await asio::async_read_until(in, asio::dynamic_buffer(buffer), '\n', asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      // End of input is a normal end of the loop. Text after the last newline is not delivered.
      if (e.code() != asio::error::eof) throw;
      ended = true;
    }
    if (ended) break;
    if (auto message = parse_message(buffer.substr(0, n - 1))) deliver_reply(shared, *message);
    buffer.erase(0, n);
  }
  // Nothing more will come; the transfer decides when this ends.
  asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24 * 365));
  // The || in send takes the first side that finishes without an error and cancels the other.
  // Returning at end of input would therefore cancel a transfer that is still running.
  co_await never.async_wait(asio::use_awaitable);
}

// Turns an exception into a returned value, with null for success. The || operator does not count
// a side that throws as finished, so without this a failed transfer would leave send waiting on
// the long timer in read_replies.
asio::awaitable<std::exception_ptr> caught(asio::awaitable<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

int send(const Args& args) {
  std::vector<fs::path> paths;
  // Without --to the receiver gets a random id, so each run addresses a different device.
  std::string over, ice, to = Uuid::generate_v4().to_string();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--over" && i + 1 < args.size()) {
      over = args[++i];
    } else if (args[i] == "--ice" && i + 1 < args.size()) {
      ice = args[++i];
    } else if (args[i] == "--to" && i + 1 < args.size()) {
      to = args[++i];
    } else if (args[i].starts_with("--")) {
      // A known flag that comes last without its value also lands here, since the branches above
      // require one more argument.
      throw UsageError{SEND_USAGE};
    } else {
      paths.push_back(transfer::path_from_utf8(args[i]));
    }
  }
  if (paths.empty()) throw UsageError{SEND_USAGE};
  const bool lan = over_lan(over, SEND_USAGE);
  const Uuid target = parse_uuid(to);
  auto servers = ice_servers_option(ice);
  // Preparation comes before the runtime and the printer start, so a selection that cannot be
  // prepared fails with no message printed.
  transfer::Prepared prepared = transfer::prepare_transfer(paths);

  runtime::Runtime rt(2);
  auto queue = std::make_shared<MessageQueue>(4096);
  auto shared = probe_state(fs::temp_directory_path(), fs::temp_directory_path(), queue);
  shared->with_tables([&](run::RunTables& tables) {
    tables.online_device_kinds[target] = lan ? records::DeviceKind::Windows : records::DeviceKind::Browser;
  });
  // The printer runs alongside the transfer, so its messages reach the other process while it
  // still waits for them. The future is collected only after the queue is closed.
  auto printed = asio::co_spawn(runtime::new_strand(rt.executor()), print_messages(queue), asio::use_future);

  records::Activity activity{Uuid::generate_v4(), target, records::ActivityState::Connecting, std::nullopt, 0,
                             prepared.total};
  run::OutgoingSetup setup;
  setup.ice_servers = run::fixed_ice_servers(servers);
  std::exception_ptr failure = rt.block_on([&]() -> asio::awaitable<std::exception_ptr> {
    auto first = co_await (caught(run::run_outgoing_transfer(*shared, prepared, activity, setup)) ||
                           read_replies(*shared));
    // The result is a variant with one alternative for each side of the ||. Index 0 is the
    // transfer, the side that is expected to finish because read_replies stays on its timer.
    co_return std::get<0>(first);
  }());
  // The closing record, as the outbox would send it.
  if (!failure) {
    activity.state = records::ActivityState::Complete;
  } else if (find_cause<transfer::Refused>(failure)) {
    // A refusal found anywhere among the causes closes the record as Failed, while any other error
    // leaves it as Waiting.
    activity.state = records::ActivityState::Failed;
  } else {
    activity.state = records::ActivityState::Waiting;
  }
  // The closing record has to go in before the queue closes, and get then waits until the printer
  // has written it. Only after that is the failure thrown again, so the record is on standard
  // output even when the transfer failed.
  queue->try_send(ClientMessage{ClientMessage::Activity{activity}});
  queue->close();
  printed.get();
  if (failure) std::rethrow_exception(failure);
  return 0;
}

// Paths are kept relative to the root so that the sets taken before and after the session can be
// compared. The root has to exist, since the iterator throws on a missing folder.
std::set<fs::path> files_under(const fs::path& root) {
  std::set<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".brisvan-partials") {
      // Keeps the iterator out of the partials folder, so that files in there are not reported as
      // landed.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.insert(fs::relative(it->path(), root));
  }
  return files;
}

// A missing or empty file gives an empty string, which the caller reads as nothing logged.
std::string last_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

int receive(const Args& args) {
  // The sender may be gone before the last lines are printed; they are for whoever still reads.
  std::signal(SIGPIPE, SIG_IGN);
  std::string root, over, ice, from = DEFAULT_PEER, state;
  // Arguments are read in pairs, and an odd one at the end is left for the check after the loop.
  // For "--root DIR --over" the loop takes one pair, and the count of 3 then leads to the usage
  // error.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--root") {
      root = args[i + 1];
    } else if (args[i] == "--over") {
      over = args[i + 1];
    } else if (args[i] == "--ice") {
      ice = args[i + 1];
    } else if (args[i] == "--from") {
      from = args[i + 1];
    } else if (args[i] == "--state") {
      state = args[i + 1];
    } else {
      throw UsageError{RECEIVE_USAGE};
    }
  }
  if (args.size() % 2 != 0 || root.empty()) throw UsageError{RECEIVE_USAGE};
  const bool lan = over_lan(over, RECEIVE_USAGE);
  const Uuid sender = parse_uuid(from);
  auto servers = ice_servers_option(ice);
  const fs::path root_path = transfer::path_from_utf8(root);
  // Set only when the folder is made here, so that the removal at the end never touches a folder
  // given with --state.
  std::optional<fs::path> temp_state;
  fs::path state_dir;
  if (!state.empty()) {
    state_dir = transfer::path_from_utf8(state);
  } else {
    temp_state = fs::temp_directory_path() / ("brisvan-probe-" + Uuid::generate_v4().to_string());
    fs::create_directories(*temp_state);
    state_dir = *temp_state;
  }

  // The first signal of the asked kind starts the session.
  std::optional<ClientMessage::Signal> offer;
  std::string line;
  // Other lines are skipped, including signals of the other kind: with rtc, a local signal is read
  // and passed over. These blocking reads are done before the runtime starts.
  while (!offer && std::getline(std::cin, line)) {
    auto message = parse_message(line);
    auto* signal = message ? std::get_if<ClientMessage::Signal>(&message->value) : nullptr;
    if (!signal) continue;
    bool wanted = lan ? std::holds_alternative<Signal::Local>(signal->signal.value)
                      : std::holds_alternative<Signal::Offer>(signal->signal.value);
    if (wanted) offer.emplace(std::move(*signal));
  }
  if (!offer) throw Error(lan ? "No local signal on standard input" : "No offer signal on standard input");

  // The snapshot has to come before the session runs. A file that already existed under the same
  // path is not listed as landed, even if its content changed.
  const auto before = files_under(root_path);
  runtime::Runtime rt(2);
  auto queue = std::make_shared<MessageQueue>(4096);
  auto shared = probe_state(root_path, state_dir, queue);
  auto printed = asio::co_spawn(runtime::new_strand(rt.executor()), print_messages(queue), asio::use_future);
  run::IncomingSetup setup;
  setup.ice_servers = run::fixed_ice_servers(servers);
  if (lan) {
    auto local = std::get<Signal::Local>(offer->signal.value);
    rt.block_on(run::run_incoming_lan_transfer(shared, std::move(local.offer), sender, offer->session, setup));
  } else {
    auto webrtc = std::get<Signal::Offer>(offer->signal.value);
    rt.block_on(run::run_incoming_connection(shared, std::move(webrtc.sdp), webrtc.relay, sender, offer->session,
                                             setup));
  }
  queue->close();
  // Waiting for the printer here puts all message lines ahead of the "landed" lines, and keeps two
  // threads from writing to standard output at once.
  const auto last = printed.get();
  for (const auto& file : files_under(root_path)) {
    if (!before.contains(file)) std::cout << "landed " << platform::path_to_text_lossy(file) << '\n';
  }
  std::cout.flush();
  // The log has to be read before the temporary folder is removed. Its last line, if there is one,
  // becomes the error of this operation, even when files have landed.
  std::string logged = last_line(state_dir / "agent.log");
  if (temp_state) fs::remove_all(*temp_state);
  if (!logged.empty()) throw Error(logged);
  // A LAN session that never got its link leaves no trace but this.
  if (last != records::ActivityState::Complete) throw Error("No link to the sender came up");
  return 0;
}

BRISVAN_PROBE_OP(send_op, "send", SEND_USAGE, send);
BRISVAN_PROBE_OP(receive_op, "receive", RECEIVE_USAGE, receive);

}  // namespace
}  // namespace brisvan::probe
