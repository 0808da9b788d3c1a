/*
 * Runs the brisvan-probe program as separate processes and checks what they print and how they
 * exit. A listener is fed its packets, prints one offer line and then writes the packets it
 * receives; a connector is started with the address, token and certificate taken from that line.
 * Child owns each process with its pipes and reader threads. A test calls feed first, then
 * read_line for a listener, then read_rest, and looks at the collected text only after wait.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "base/length_prefix.hpp"

#include "private_net.hpp"

extern char** environ;

namespace {

// brisvan-probe as a child with its three standard streams on pipes.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    // posix_spawn does not search PATH, so the program's path goes in front and serves as argv[0]
    // too.
    args.insert(args.begin(), BRISVAN_PROBE_PATH);
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The actions run in order in the child, so the pipes are closed only after their copies sit
    // on 0, 1 and 2. If the child kept in[1], its own standard input would never end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. While it held out[1] or err[1] open, the readers would
    // never see the end of the stream.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    // Reading starts at once, so a child that writes many errors cannot block on a full pipe.
    err_reader_ = std::thread([this] { drain(stderr_, err_text_); });
  }
  // A child still running is killed first, which closes its ends of the pipes and lets the reader
  // threads finish. The descriptors are closed only after the joins, since the threads read from
  // them.
  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    close(stdout_);
    close(stderr_);
  }

  // Writes everything, carrying on after partial writes, then closes the pipe so that the child
  // sees the end of its input. It can be called once; stdin_ becomes -1 to keep the destructor
  // from closing it again.
  void feed(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = write(stdin_, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(stdin_);
    stdin_ = -1;
  }
  // Reads one byte at a time so that nothing behind the newline is taken and read_rest can start
  // exactly there.
  std::string read_line() {
    std::string line;
    char c;
    while (read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Must come after read_line, as both read the same pipe. out() holds only what this thread
  // collects.
  void read_rest() {
    out_reader_ = std::thread([this] { drain(stdout_, out_text_); });
  }
  // Joins the readers after the child has ended, so out() and err() are complete from here on. A
  // child ended by a signal gives -1.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

 private:
  static void drain(int fd, std::string& into) {
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  bool waited_ = false;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::thread out_reader_, err_reader_;
  std::string out_text_, err_text_;
};

std::string framed(const std::vector<std::string>& packets) {
  std::string out;
  for (const auto& p : packets) {
    out += brisvan::as_text(brisvan::length_prefix(static_cast<std::uint32_t>(p.size())));
    out += p;
  }
  return out;
}

// The bytes step by 13 modulo 256, from 'a' as 97, 110, 123. As 13 is odd, the pattern repeats
// only after 256 bytes, so most shifts or losses show.
std::string filled(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 13);
  return s;
}

// The listener's one private address lives on an interface of this test's namespace.
const char* const PRIVATE_CIDR = "10.40.0.1/24";

// address already includes the port; port repeats it so that a test can join it to another host.
struct Offer {
  std::string address, port, certificate, token;
};

// The offer line: {"addresses":["10.40.0.1:P"],"certificate":"...","token":"..."}.
Offer parse_offer(const std::string& line) {
  std::smatch m;
  std::regex form(
      R"re(\{"addresses":\["(10\.40\.0\.1:([0-9]+))"\],"certificate":"([A-Za-z0-9+/=]+)","token":"([0-9a-f]{64})"\})re");
  // The whole line has to fit, so a second address or an extra field throws here.
  if (!std::regex_match(line, m, form)) throw std::runtime_error("unexpected offer line: " + line);
  return {m[1], m[2], m[3], m[4]};
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Two probe processes, sender and receiver, pass packets both ways after two
// rejected connections: one from loopback, which is no private address, and
// one with a wrong token.
TEST(LanProbe, ListenerAndConnectorExchangePackets) {
  brisvan::lan::test::TestInterface net("probe0", {PRIVATE_CIDR});
  std::vector<std::string> from_listener = {"hello", filled(262144, 'a')};
  std::vector<std::string> from_connector = {"x", filled(262143, 'q'), filled(262144, 'z'), "tail"};

  Child listener({"lan-listen"});
  // These packets exceed the usual capacity of a pipe, so the listener has to take in its input
  // before the offer line is read.
  listener.feed(framed(from_listener));
  Offer offer = parse_offer(listener.read_line());
  listener.read_rest();

  // Token and certificate are right here, so only the loopback address can be the ground for
  // refusal.
  Child outsider({"lan-connect", "127.0.0.1:" + offer.port, offer.token, offer.certificate});
  outsider.feed("");
  EXPECT_EQ(outsider.wait(), 1);
  EXPECT_EQ(outsider.out(), "");

  std::string wrong = offer.token;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  Child intruder({"lan-connect", offer.address, wrong, offer.certificate});
  intruder.feed("");
  EXPECT_EQ(intruder.wait(), 1);
  EXPECT_EQ(first_line(intruder.err()), "unexpected end of file");

  // The same offer must still work now, so neither failed attempt may have ended the listener or
  // used up its token.
  Child connector({"lan-connect", offer.address, offer.token, offer.certificate});
  connector.feed(framed(from_connector));
  connector.read_rest();
  EXPECT_EQ(connector.wait(), 0) << connector.err();
  EXPECT_EQ(listener.wait(), 0) << listener.err();
  EXPECT_EQ(connector.out(), framed(from_listener));
  EXPECT_EQ(listener.out(), framed(from_connector));
}

// A connector that does not trust the listener's certificate fails; the
// listeners, reached by nobody else, give up when their window ends.
TEST(LanProbe, ConnectWithAnotherCertificateFails) {
  brisvan::lan::test::TestInterface net("probe1", {PRIVATE_CIDR});
  Child first({"lan-listen"});
  first.feed("");
  Offer a = parse_offer(first.read_line());
  Child second({"lan-listen"});
  second.feed("");
  Offer b = parse_offer(second.read_line());

  // Address and token belong to the first listener and the certificate to the second, so the
  // connection fails in TLS.
  Child connector({"lan-connect", a.address, a.token, b.certificate});
  connector.feed("");
  EXPECT_EQ(connector.wait(), 1);
  EXPECT_NE(connector.err().find("certificate verify failed"), std::string::npos) << connector.err();
  first.read_rest();
  second.read_rest();
  for (Child* listener : {&first, &second}) {
    EXPECT_EQ(listener->wait(), 1);
    EXPECT_EQ(first_line(listener->err()), "The peer could not reach a private interface");
  }
}

TEST(LanProbe, ListenUsage) {
  Child listener({"lan-listen", "127.0.0.1:0"});
  listener.feed("");
  // Wrong arguments exit with 2, while the failed connections above exit with 1.
  EXPECT_EQ(listener.wait(), 2);
  EXPECT_NE(listener.err().find("Usage: brisvan-probe lan-listen (prints the offer"), std::string::npos)
      << listener.err();
}

}  // namespace
