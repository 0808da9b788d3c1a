// brisvan-probe send and receive as two processes joined pipe to pipe: one
// transfer over each link, and a resume after the receiver was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/lan/private_net.hpp"
#include "agent/run/rtc_setup.hpp"
#include "support/files.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"

// Runs the probe program as two real child processes, cross-connecting their pipes so that what
// one prints becomes the other's input. Two forwarding threads carry the lines and record them;
// wait() reaps both children and then joins the threads, after which the records are complete. The
// tests then judge exit statuses, files under the receiver's root and recorded lines. The resume
// test also compares loopback byte counts to show that part of the data was not sent twice.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brisvan::test::loopback_bytes;
using brisvan::test::read_file;
using brisvan::test::write_file;

// Plain numbers with no destructor: copying one does not duplicate the descriptors, and Pair::pass
// closes them. The value -1 stands for no process or no open end.
struct Process {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

Process spawn_probe(std::vector<std::string> args) {
  args.insert(args.begin(), BRISVAN_PROBE_PATH);
  int in[2], out[2];
  if (pipe(in) || pipe(out)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child keeps only descriptors 0 and 1. If it kept in[1], it would hold its own input open
  // and could not see it end.
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must therefore stay unchanged until
  // posix_spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Process p;
  if (posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. With out[1] still open here, reading out[0] would never
  // reach end of file after the child exits.
  close(in[0]);
  close(out[1]);
  p.in = in[1];
  p.out = out[0];
  return p;
}

// The sender and the receiver, each one's lines passed on to the other and kept.
class Pair {
 public:
  Pair(std::vector<std::string> send_args, std::vector<std::string> receive_args,
       std::function<bool(const std::string&)> kill_receiver_at = nullptr)
      : kill_at_(std::move(kill_receiver_at)) {
    sender_ = spawn_probe(std::move(send_args));
    receiver_ = spawn_probe(std::move(receive_args));
    // Started in the constructor body, when both processes exist and the mutex and line vectors,
    // though declared after the threads, are already initialised.
    forward_[0] = std::thread([this] { pass(sender_, receiver_, sender_lines_, false); });
    forward_[1] = std::thread([this] { pass(receiver_, sender_, receiver_lines_, true); });
  }
  ~Pair() { wait(); }

  // Exit statuses of the sender and the receiver (-1 for a killed one).
  std::pair<int, int> wait() {
    // A second call, such as the one from the destructor, returns the stored statuses, since a
    // child can be reaped and a thread joined only once.
    if (!waited_) {
      waited_ = true;
      sender_status_ = reap(sender_.pid);
      receiver_status_ = reap(receiver_.pid);
      for (auto& t : forward_) t.join();
    }
    return {sender_status_, receiver_status_};
  }
  std::vector<std::string> sender_lines() { return lines(sender_lines_); }
  std::vector<std::string> receiver_lines() { return lines(receiver_lines_); }

 private:
  // Splits one child's output into lines, records each and hands it on with its newline. After
  // reading "ab\ncd", "ab" is kept, "ab\n" is forwarded and "cd" waits in the buffer for more. A
  // last piece without a newline is neither kept nor forwarded.
  void pass(Process& from, Process& to, std::vector<std::string>& kept, bool from_receiver) {
    std::string buffer;
    char chunk[65536];
    for (ssize_t n; (n = read(from.out, chunk, sizeof chunk)) > 0;) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
        std::string line = buffer.substr(0, nl + 1);
        buffer.erase(0, nl + 1);
        {
          std::lock_guard lock(mutex_);
          kept.push_back(line.substr(0, line.size() - 1));
        }
        // Runs on the forwarding thread, after the line was recorded and before it is forwarded,
        // so the line that triggers the kill still appears in receiver_lines().
        if (from_receiver && kill_at_ && kill_at_(line)) kill(from.pid, SIGKILL);
        if (to.in >= 0 && write(to.in, line.data(), line.size()) < 0) {
          // The other side is gone; keep reading this one to its end.
        }
      }
    }
    close(from.out);
    std::lock_guard lock(mutex_);
    // Closing this end tells the other child that its input is over. Only the thread that writes
    // to a descriptor closes it.
    if (to.in >= 0) close(to.in);
    to.in = -1;
  }
  static int reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Copies under the lock, so a caller can walk the result while the threads are still appending.
  std::vector<std::string> lines(const std::vector<std::string>& kept) {
    std::lock_guard lock(mutex_);
    return kept;
  }

  std::function<bool(const std::string&)> kill_at_;
  Process sender_, receiver_;
  std::thread forward_[2];
  std::mutex mutex_;
  std::vector<std::string> sender_lines_, receiver_lines_;
  bool waited_ = false;
  int sender_status_ = -1, receiver_status_ = -1;
};

// Equal arguments give equal content. Whole 8-byte words are filled and a remainder stays zero: n
// = 20 gives 16 generated bytes and 4 zero bytes.
std::string pseudo_random(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::mt19937_64 gen(seed);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = gen();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// Takes the first match, with digits directly after the colon. A missing key gives 0, the same as
// a real zero, and the key goes into the pattern unescaped.
std::uint64_t number_after(const std::string& line, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("\"" + key + "\":([0-9]+)"))) return 0;
  return std::stoull(m[1]);
}

struct RunProbeTest : ::testing::Test {
  RunProbeTest() {
    // Forwarding to a child that has gone must make write() fail; by default the signal would end
    // the whole test program.
    signal(SIGPIPE, SIG_IGN);
    net = std::make_unique<brisvan::lan::test::TestInterface>("brvprb0", std::vector<std::string>{"10.63.0.1/24"});
  }
  void folder_over(const std::string& over);
  std::unique_ptr<brisvan::lan::test::TestInterface> net;
  brisvan::test::TempDir dir;
};

void RunProbeTest::folder_over(const std::string& over) {
  write_file(dir / "album" / "a.txt", "a");
  write_file(dir / "album" / "sub" / "b.bin", pseudo_random(3 << 20, 1));
  fs::path root = dir / ("to-" + over);
  fs::create_directories(root);
  Pair pair({"send", (dir / "album").string(), "--over", over}, {"receive", "--root", root.string(), "--over", over});
  auto [sender, receiver] = pair.wait();
  EXPECT_EQ(sender, 0);
  EXPECT_EQ(receiver, 0);
  EXPECT_EQ(read_file(root / "album" / "a.txt"), "a");
  // Compared inside EXPECT_TRUE so that a mismatch does not print 3 MiB of binary data.
  EXPECT_TRUE(read_file(root / "album" / "sub" / "b.bin") == read_file(dir / "album" / "sub" / "b.bin"));
  auto received = pair.receiver_lines();
  std::vector<std::string> landed;
  for (const auto& l : received) {
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    if (l.rfind("landed ", 0) == 0) landed.push_back(l);
  }
  EXPECT_EQ(landed, (std::vector<std::string>{"landed album/a.txt", "landed album/sub/b.bin"}));
  // Stops here when nothing was recorded, because back() on an empty vector is undefined.
  ASSERT_FALSE(pair.sender_lines().empty());
  EXPECT_NE(pair.sender_lines().back().find("\"state\":\"complete\""), std::string::npos);
}

TEST_F(RunProbeTest, FolderOverTheLan) { folder_over("lan"); }

TEST_F(RunProbeTest, FolderOverWebRtc) {
  if (!brisvan::run::HAS_WEBRTC) GTEST_SKIP() << "this build has no WebRTC link";
  folder_over("rtc");
}

TEST_F(RunProbeTest, KilledReceiverResumesWithWhatWasMissing) {
  constexpr std::uint64_t SIZE = 64ull << 20;
  const std::string content = pseudo_random(SIZE, 2);
  write_file(dir / "big.bin", content);
  fs::path root = dir / "root";
  fs::create_directories(root);
  const std::vector<std::string> send{"send", (dir / "big.bin").string(), "--over", "lan"};
  const std::vector<std::string> receive{"receive", "--root", root.string(), "--over", "lan"};

  {
    // Loopback slowed down, so that the receiver reports progress before the end.
    ASSERT_EQ(std::system("tc qdisc add dev lo root tbf rate 400mbit burst 256kb latency 50ms"), 0);
    // Killed once 24 MiB are in: the acknowledged 16 MiB at least are on its disk.
    Pair first(send, receive, [](const std::string& line) {
      // The threshold is 25,165,824 bytes. A line without "done" counts as 0 and does not kill.
      return line.find("\"state\":\"receiving\"") != std::string::npos && number_after(line, "done") >= (24u << 20);
    });
    auto [sender, receiver] = first.wait();
    // Removed before the outcome is checked, so a failed check cannot leave loopback slow for
    // later runs.
    ASSERT_EQ(std::system("tc qdisc del dev lo root"), 0);
    EXPECT_NE(sender, 0);
    EXPECT_EQ(receiver, -1);
  }
  EXPECT_FALSE(fs::exists(root / "big.bin"));

  const std::uint64_t before = loopback_bytes();
  Pair second(send, receive);
  auto [sender, receiver] = second.wait();
  // The bound below is 67,108,864 - 16,777,216 = 50,331,648 bytes.
  const std::uint64_t moved = loopback_bytes() - before;
  EXPECT_EQ(sender, 0);
  EXPECT_EQ(receiver, 0);
  EXPECT_TRUE(read_file(root / "big.bin") == content);
  // What the second run carried, headers and handshakes included, stays well
  // under what a fresh start would have.
  EXPECT_LT(moved, SIZE - (16u << 20)) << moved;
  auto lines = second.receiver_lines();
  std::string closing;
  for (const auto& l : lines) {
    // Overwritten at each match, so the last activity line remains; with none it stays empty and
    // the checks below fail.
    if (l.find("\"type\":\"activity\"") != std::string::npos) closing = l;
  }
  EXPECT_NE(closing.find("\"state\":\"complete\""), std::string::npos);
  // The final count covers the whole file, including the part kept from the first run.
  EXPECT_EQ(number_after(closing, "done"), SIZE);
}

}  // namespace
