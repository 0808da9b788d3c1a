/*
 * Runs the test service as a child process and drives it over HTTP on loopback. The constructor
 * collects the lasting arguments in args_, and spawn adds the ports, forks and reads from the
 * child's output where it listens. A pid_ of -1 means no child, which lets kill and terminate be
 * called repeatedly. The calls that create or list things all go through control, which opens a
 * new connection each time.
 */
#include "support/test_service.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "json/codec.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "support/program_run.hpp"

namespace brisvan::test {
namespace {

// The member name of an object, or null when it has none.
const json::Value& member(const json::Value& object, std::string_view name) {
  // A shared null value is returned instead of an error, so lookups can be nested:
  // member(member(message, "signal"), "type") is null when either is missing. A found member is a
  // reference into object and lives only as long as it does.
  static const json::Value none;
  if (object.type() != json::Value::Type::Object) return none;
  for (const auto& m : object.as_object()) {
    if (m.name == name) return m.value;
  }
  return none;
}

std::string text_of(const json::Value& value) {
  return value.type() == json::Value::Type::String ? value.as_string() : std::string();
}

// Any other type, and so a missing member too, counts as 0.
std::uint64_t number_of(const json::Value& value) {
  return value.type() == json::Value::Type::U64 ? value.as_u64() : 0;
}

json::Value::Array array_reply(const std::string& body) {
  auto reader = json::Reader::text(body);
  json::Value value = json::read_whole<json::Value>(reader);
  if (value.type() != json::Value::Type::Array) throw std::runtime_error("the test service sent no list: " + body);
  return value.as_array();
}

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// Lines the child prints until it has said where it listens.
std::vector<std::string> read_lines(int fd, std::size_t count, pid_t pid) {
  std::vector<std::string> lines;
  std::string pending;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lines.size() < count) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test service did not start");
    pollfd p{fd, POLLIN, 0};
    // The short timeout brings the loop back to the deadline check while the child is silent.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read of 0 means that no write end is open any more, so the child is gone or about to be
    // and waitpid can collect it.
    if (n <= 0) {
      ::waitpid(pid, nullptr, 0);
      throw std::runtime_error("the test service ended at start (is python3-aiohttp installed?)");
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    // A read may stop in the middle of a line: "a\nb" yields the line "a" and keeps "b" in pending
    // for the next read. One read may also bring more lines than count.
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  return lines;
}

}  // namespace

TestService::TestService(Options options) : tls_(options.tls.has_value()) {
  // The process id separates test binaries running at once, and the object's address separates
  // services within one.
  const std::string unique = std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
  args_ = {BRISVAN_TEST_SERVICE_PATH, "--host", "127.0.0.1"};
  if (options.tls) {
    cert_file_ = "/tmp/brisvan-test-service-" + unique + ".pem";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // spawn. It holds the certificate chain followed by the key.
    std::ofstream(cert_file_) << options.tls->server_cert_pem << options.tls->server_key_pem;
    args_.insert(args_.end(), {"--cert", cert_file_});
  }
  if (!options.ice_json.empty()) args_.insert(args_.end(), {"--ice", options.ice_json});
  if (options.restartable) {
    // An old file of the same name is removed before the first start only. restart does not pass
    // through here, so the service finds its file again.
    state_file_ = "/tmp/brisvan-test-service-" + unique + ".state.json";
    ::unlink(state_file_.c_str());
    args_.insert(args_.end(), {"--state-file", state_file_});
  }
  spawn();
}

void TestService::spawn() {
  std::vector<std::string> args = args_;
  // After a start port_ holds the port the child reported, so a restart asks for the same one and
  // addresses handed out earlier stay valid.
  args.insert(args.end(), {"--port", std::to_string(port_)});
  if (tls_) args.insert(args.end(), {"--control-port", std::to_string(control_port_)});

  int out[2];
  // Close-on-exec keeps both ends out of programs started elsewhere; a stray write end would hide
  // the child's death from read_lines. The copy that dup2 puts on descriptor 1 does not carry the
  // flag and survives the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Linux ties the parent-death signal to the thread that forks, so the thread that starts or
  // restarts the service must live as long as the service is needed.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A test binary that dies leaves no service behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  try {
    // With TLS the child prints a second line for its control port; without it one port serves
    // both.
    auto lines = read_lines(out[0], tls_ ? 2 : 1, pid_);
    ::close(out[0]);
    const std::string listening = "listening on ";
    if (lines[0].rfind(listening, 0) != 0) throw std::runtime_error("the test service said: " + lines[0]);
    port_ = port_of(lines[0]);
    control_port_ = tls_ ? port_of(lines[1]) : port_;
    // The certificate names localhost, not the address.
    site_ = tls_ ? "https://localhost:" + std::to_string(port_) : lines[0].substr(listening.size());
  } catch (...) {
    ::close(out[0]);
    // When this is reached from the constructor, the destructor will not run, so the child has to
    // be ended here.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // Keeps a later kill or terminate from signalling a process id that may belong to another
    // process by then.
    pid_ = -1;
    throw;
  }
}

void TestService::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void TestService::restart() {
  if (state_file_.empty()) throw std::logic_error("the test service was not made restartable");
  // SIGKILL gives the service no chance to finish its work, so a restart looks like a crash. kill
  // also reaps the old process before the new one asks for its port.
  kill();
  spawn();
}

void TestService::terminate() {
  if (pid_ <= 0) return;
  // Unlike kill, this starts with SIGTERM and gives the service five seconds to end by itself.
  end_process(pid_, std::chrono::seconds(5));
  pid_ = -1;
}

TestService::~TestService() {
  // The service ends before its files are deleted, so it cannot write them anew afterwards.
  terminate();
  if (!cert_file_.empty()) ::unlink(cert_file_.c_str());
  if (!state_file_.empty()) {
    ::unlink(state_file_.c_str());
    ::unlink((state_file_ + ".tmp").c_str());
  }
}

// Sends one request and returns the body of the reply. Anything but status 200 throws, other
// success codes such as 201 included.
std::string TestService::control(const std::string& method, const std::string& path, const std::string& body) const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(control_port_));
  // Bounds each recv to ten seconds. A timeout ends the read loop, and an empty reply then fails
  // the status check.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reach the test service's control port");
  }
  // Connection: close makes the end of the stream mark the end of the reply, so the loop can read
  // until recv returns 0.
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  auto head_end = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.1 200", 0) != 0 || head_end == std::string::npos) {
    throw std::runtime_error(method + " " + path + " failed: " + reply.substr(0, reply.find("\r\n")));
  }
  return reply.substr(head_end + 4);
}

std::string TestService::new_code() const { return json_member(control("POST", "/test/codes", "{}"), "code"); }

std::string TestService::new_pick(const std::string& to, const std::string& picker) const {
  // The arguments are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
  // The same goes for add_device.
  return json_member(control("POST", "/test/picks", R"({"to": ")" + to + R"(", "picker": ")" + picker + R"("})"),
                     "code");
}

std::pair<std::string, std::string> TestService::add_device(const std::string& name, const std::string& kind) const {
  auto reply = control("POST", "/test/devices", R"({"name": ")" + name + R"(", "kind": ")" + kind + R"("})");
  return {json_member(reply, "id"), json_member(reply, "token")};
}

std::vector<ServiceActivity> TestService::activity() const {
  std::vector<ServiceActivity> out;
  for (const auto& report : array_reply(control("GET", "/test/activity"))) {
    // A report without an activity still gives an entry, with empty texts and zero counts.
    const json::Value& a = member(report, "activity");
    out.push_back({text_of(member(report, "device")), text_of(member(a, "id")), text_of(member(a, "peer")),
                   text_of(member(a, "state")), text_of(member(a, "route")), number_of(member(a, "done")),
                   number_of(member(a, "total"))});
  }
  return out;
}

std::vector<ServiceSignal> TestService::signals() const {
  std::vector<ServiceSignal> out;
  for (const auto& received : array_reply(control("GET", "/test/received"))) {
    const json::Value& message = member(received, "message");
    // Other messages are skipped, and the signals keep the order of the service's list.
    if (text_of(member(message, "type")) != "signal") continue;
    out.push_back({text_of(member(received, "device")), text_of(member(message, "to")),
                   text_of(member(member(message, "signal"), "type"))});
  }
  return out;
}

// A plain text search, not a parser: it takes the first match at any depth, needs exactly one
// space after the colon, finds only string values and leaves escapes as they are. In {"code":
// "AB12"} the key starts at 1 and is 9 long, so the value runs from 10 to the quote at 14.
std::string json_member(const std::string& json, const std::string& name) {
  std::string key = "\"" + name + "\": \"";
  auto at = json.find(key);
  if (at == std::string::npos) throw std::runtime_error("no member " + name + " in " + json);
  at += key.size();
  return json.substr(at, json.find('"', at) - at);
}

}  // namespace brisvan::test
#endif
