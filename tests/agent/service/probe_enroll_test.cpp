// `brisvan-probe enroll` against the test service, as a foreign driver runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

namespace brisvan::service {
namespace {

struct Run {
  int status;
  std::string out, err;
};

Run probe(const brisvan::test::TempDir& dir, const std::string& args) {
  std::string command = std::string("'") + BRISVAN_PROBE_PATH + "' enroll " + args + " > '" +
                        (dir / "stdout").string() + "' 2> '" + (dir / "stderr").string() + "'";
  int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, brisvan::test::read_file(dir / "stdout"),
          brisvan::test::read_file(dir / "stderr")};
}

TEST(ProbeEnroll, PairsWithTheServiceAndReportsFailures) {
  brisvan::test::TestService service;
  brisvan::test::TempDir dir;
  std::string code = service.new_code();
  std::string common = "--site '" + service.site() + "/' --name Desk --save-to '" + (dir / "recv").string() +
                       "' --state '" + dir.path().string() + "' --code ";
  auto ok = probe(dir, common + code);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, brisvan::test::read_file(dir / "agent.json") + "\n");
  EXPECT_THAT(ok.out, ::testing::StartsWith(R"({"site":")" + service.site() + R"(","credentials":{"id":")"));
  EXPECT_THAT(service.control("GET", "/test/devices"), ::testing::HasSubstr(R"("name": "Desk", "kind": "windows")"));

  auto again = probe(dir, common + code);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Pairing failed. Generate a new code and try again.\n"
                       "Pairing failed. Generate a new code and try again.: HTTP status client error (400 Bad "
                       "Request) for url (" + service.site() + "/api/enroll)\n");

  EXPECT_EQ(probe(dir, "--site x").status, 2);
}

}  // namespace
}  // namespace brisvan::service
