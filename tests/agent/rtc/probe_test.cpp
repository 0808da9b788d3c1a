/*
 * Runs the probe program as two processes under a shell script and checks that a file of 3,000,000
 * bytes arrives unchanged. The test writes the inputs and the script to a temporary directory,
 * runs the script, then reads back the exit codes, outputs and received file left there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.hpp"

namespace brisvan::rtc {
namespace {

// A file that cannot be opened reads as an empty string, so a missing output fails the comparison
// instead of throwing.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Two probe processes: the offer line goes to the answering side, the answer
// line back, then the file travels over the data channel.
TEST(ProbeTest, OfferAndAnswerProcessesMoveAFile) {
  brisvan::test::TempDir dir;
  std::string payload;
  // The i / 7 term keeps the pattern from repeating every 256 bytes, so misplaced blocks do not go
  // unnoticed.
  for (int i = 0; i < 3'000'000; ++i) payload.push_back(static_cast<char>((i * 31 + i / 7) & 0xff));
  spit(dir / "in.bin", payload);
  spit(dir / "ice.json", "[]");
  std::string probe = BRISVAN_PROBE_PATH;
  // The offering side opens a2o with <> because opening a pipe only for reading would wait for a
  // writer. Under set -e a failed wait ends the script before its exit code is written.
  spit(dir / "run.sh",
       "set -e\n"
       "mkfifo a2o o2a\n"
       "P='" + probe + "'\n"
       "\"$P\" rtc-answer --ice ice.json --out out.bin < o2a > answer.out 2> answer.err &\n"
       "ANSWER=$!\n"
       "( exec 3> o2a; \"$P\" rtc-offer --ice ice.json --send in.bin <> a2o 2> offer.err |"
       " { IFS= read -r line; echo \"$line\" >&3; cat > offer.rest; } ) &\n"
       "OFFER=$!\n"
       "( while [ ! -s answer.out ]; do sleep 0.05; done; head -1 answer.out > a2o ) &\n"
       "wait $ANSWER; echo $? > answer.rc\n"
       "wait $OFFER; echo $? > offer.rc\n");
  // The timeout turns a hang into a nonzero result.
  std::string cmd = "cd '" + dir.path().string() + "' && timeout 60 bash run.sh";
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << slurp(dir / "offer.err") << slurp(dir / "answer.err");
  EXPECT_EQ(slurp(dir / "answer.rc"), "0\n");
  EXPECT_EQ(slurp(dir / "offer.rc"), "0\n");
  EXPECT_EQ(slurp(dir / "offer.rest"), "lan\n");
  std::string answer_out = slurp(dir / "answer.out");
  EXPECT_EQ(answer_out.substr(0, 1), "\"");
  EXPECT_NE(answer_out.find("\nlan\n"), std::string::npos);
  auto received = slurp(dir / "out.bin");
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
}

}  // namespace
}  // namespace brisvan::rtc
