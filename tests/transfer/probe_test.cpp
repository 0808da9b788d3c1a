// brisvan-probe's transfer operations, run as a separate process.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A status of -1 means that the command did not exit normally, which keeps it apart from every
// exit code the probe can return.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps an argument for the shell. Inside single quotes only the quote itself is special, so it
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// A file that cannot be opened reads as an empty string; the wait for the holder process further
// down relies on that.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the probe with args and input on stdin.
Result probe(const std::vector<std::string>& args, const std::string& input = "") {
  brisvan::test::TempDir io;
  // The temporary stream is closed at the end of this statement, so the input is complete before
  // the shell opens it.
  std::ofstream(io / "in", std::ios::binary) << input;
  std::string cmd = quote(BRISVAN_PROBE_PATH);
  // Quoting also preserves an empty argument, which reaches the probe as '' instead of vanishing
  // from the command line.
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " <" + quote((io / "in").string()) + " >" + quote((io / "out").string()) + " 2>" +
         quote((io / "err").string());
  int raw = std::system(cmd.c_str());
  Result r;
  // `std::system` returns a wait status here, not an exit code, so it has to be unpacked.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(io / "out");
  r.err = slurp(io / "err");
  return r;
}

const std::string SENDER = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Not derived from any list of entries: opening a session takes the identity as given.
const std::string ID(64, 'e');
// "abc" in one chunk.
const std::string ABC_HASH = "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358";

TEST(TransferProbe, HashCheckPathAndResolve) {
  brisvan::test::TempDir dir;
  std::ofstream(dir / "abc") << "abc";
  EXPECT_EQ(probe({"hash", (dir / "abc").string()}).out, ABC_HASH + "\n");
  EXPECT_EQ(probe({"check-path", "a/b/c.txt"}).out, "a/b/c.txt\n");
  auto bad = probe({"check-path", "a/../b"});
  EXPECT_EQ(bad.status, 1);
  // Only the first line of stderr is compared, which leaves the probe free to print more after the
  // message.
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')), "Invalid file path: a/../b");
  // With `create`, the folders above the target are made but the target itself is not.
  auto made = probe({"resolve", dir.path().string(), "x/y/z", "create"});
  EXPECT_EQ(made.out, (dir / "x" / "y" / "z").string() + "\n");
  EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));
  EXPECT_FALSE(fs::exists(dir / "x" / "y" / "z"));
}

TEST(TransferProbe, PrepareAndValidate) {
  brisvan::test::TempDir dir;
  std::ofstream(dir / "abc") << "abc";
  auto r = probe({"prepare", (dir / "abc").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The searched text stops at the end of the hash, so the modification date, which varies from
  // run to run, plays no part.
  EXPECT_NE(r.out.find("\"entries\":[{\"path\":\"abc\",\"size\":3,\"hash\":\"" + ABC_HASH),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"total\":3}"), std::string::npos) << r.out;
  // An entry may be an object or an array of its values in order, and one list may mix the two.
  // The output is the sum of the sizes, 5 + 6 = 11.
  const std::string list =
      "[{\"path\":\"a\",\"size\":5,\"hash\":\"" + ID + "\"},[\"b\",6,\"" + ID + "\",null]]";
  EXPECT_EQ(probe({"validate"}, list).out, "11\n");
  EXPECT_EQ(probe({"validate"}, "[]").err.substr(0, 24), "Invalid number of files\n");
}

TEST(TransferProbe, SessionLockAcrossProcessesAndCommit) {
  brisvan::test::TempDir dest;
  const std::string list =
      "[{\"path\":\"d/abc\",\"size\":3,\"hash\":\"" + ABC_HASH + "\",\"modified_ms\":null}]";
  // The list shows, for each file, how many bytes are already held. This probe has exited by the
  // time the next one starts, so its lock is gone.
  EXPECT_EQ(probe({"open-session", dest.path().string(), SENDER, ID}, list).out, "[0]\n");

  // A holder in another process keeps the transfer closed to this one until it ends.
  brisvan::test::TempDir io;
  std::ofstream(io / "in") << list;
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Redirects the child's standard streams before `execl`, which keeps open descriptors, so the
    // probe inherits both files.
    std::freopen((io / "in").c_str(), "r", stdin);
    std::freopen((io / "out").c_str(), "w", stdout);
    execl(BRISVAN_PROBE_PATH, BRISVAN_PROBE_PATH, "open-session", dest.path().c_str(),
          SENDER.c_str(), ID.c_str(), "--hold", "60", static_cast<char*>(nullptr));
    // Reached only if `execl` fails. `_exit` skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
  }
  // The holder prints its list once the session is open, so output means that the lock is taken.
  // The wait is at most 400 times 25 ms, ten seconds.
  for (int i = 0; i < 400 && slurp(io / "out").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(slurp(io / "out"), "[0]\n");
  auto held = probe({"open-session", dest.path().string(), SENDER, ID}, list);
  EXPECT_EQ(held.status, 1);
  EXPECT_EQ(held.err.substr(0, held.err.find('\n')), "This transfer is already open");
  // SIGKILL gives the holder no chance to clean up, so the lock has to end with the process
  // itself.
  kill(holder, SIGKILL);
  int status = 0;
  // Waits until the holder is really gone; without this the next open could still meet its lock.
  waitpid(holder, &status, 0);
  EXPECT_EQ(probe({"open-session", dest.path().string(), SENDER, ID}, list).out, "[0]\n");

  // The part file is named after the entry's index, inside a folder named after sender and
  // transfer. Three bytes written there come back as the resume offset `[3]`.
  auto part = dest / ".brisvan-partials" / (SENDER + "-" + ID) / "0.part";
  std::ofstream(part) << "abc";
  EXPECT_EQ(probe({"open-session", dest.path().string(), SENDER, ID}, list).out, "[3]\n");
  auto committed = probe({"commit", dest.path().string(), SENDER, ID, "0"}, list);
  ASSERT_EQ(committed.status, 0) << committed.err;
  EXPECT_EQ(committed.out, "d/abc\n");
  EXPECT_EQ(slurp(dest / "d" / "abc"), "abc");
  // A committed file is reported as null, which sets it apart from 0, a file with nothing received
  // yet.
  EXPECT_EQ(probe({"open-session", dest.path().string(), SENDER, ID}, list).out, "[null]\n");
}

TEST(TransferProbe, WriteAtomic) {
  brisvan::test::TempDir dir;
  EXPECT_EQ(probe({"write-atomic", (dir / "t").string()}, "content\n").status, 0);
  EXPECT_EQ(slurp(dir / "t"), "content\n");
  // An empty path has no parent folder to hold the new file.
  auto r = probe({"write-atomic", ""}, "x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Missing parent directory");
}

TEST(TransferProbe, CodecWriteThenRead) {
  const std::string frame = "{\"type\":\"text\",\"body\":\"hello world\"}";
  auto written = probe({"codec-write", "16"}, frame);
  ASSERT_EQ(written.status, 0) << written.err;
  // Length packet, then 16 + 16 + 4 bytes of body, each behind its own 4-byte length.
  ASSERT_EQ(frame.size(), 36u);
  EXPECT_EQ(written.out.size(), (4 + 4) + (4 + 16) + (4 + 16) + (4 + 4));
  // The length is given explicitly because the literal contains zero bytes and would otherwise end
  // at the first. The packet says 4 bytes follow, and those hold 0x24, the frame's 36 bytes.
  EXPECT_EQ(written.out.substr(0, 8), std::string("\0\0\0\x04\0\0\0\x24", 8));
  auto read = probe({"codec-read", "16"}, written.out);
  EXPECT_EQ(read.out, frame + "\n");

  auto refused =
      probe({"codec-read", "16"},
            probe({"codec-write", "16"}, "{\"type\":\"refused\",\"reason\":\"Disk full\"}").out);
  // A refusal by the peer exits with 3, while the other failures in these tests exit with 1.
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')), "Peer refused the transfer: Disk full");
}

}  // namespace

#endif  // _WIN32
