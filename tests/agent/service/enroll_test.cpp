/*
 * Runs enroll_agent against a scripted HTTPS server and checks the request it sends, the
 * agent.json it writes and the error text it gives. Together the tests pin down the order of its
 * steps: the site is checked, the receive folder is created, the code is posted, and agent.json is
 * written last. A failure at one step must therefore leave the later ones undone, which the tests
 * see from the server's connection count and the files on disk.
 */
#include "agent/service/enroll.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/records/config_json.hpp"
#include "runtime/runtime.hpp"
#include "scripted_server.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"

namespace brisvan::service {
namespace {

using test::Reply;
using test::ScriptedServer;
using ::testing::HasSubstr;
using ::testing::Not;
namespace asio = boost::asio;

const brisvan::test::TestPki& pki() {
  static const auto made = brisvan::test::make_test_pki({"localhost"}, {});
  return made;
}

// The id is in upper case on purpose: agent.json must hold it in lower case.
constexpr const char* CREDENTIALS = R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","token":"t0k"})";

struct Pairing {
  std::string site;
  std::filesystem::path folder;
  std::filesystem::path state;
  std::string code = "0123456789abcdef";
};

// "" on success, else the chain.
std::string enroll(const Pairing& p) {
  runtime::Runtime rt(2);
  // The lambda captures by reference, which is sound because its temporary closure lives until the
  // end of this statement and block_on waits for the coroutine's result.
  return rt.block_on([&]() -> asio::awaitable<std::string> {
    try {
      // Named, not temporaries: g++ 12 destroys temporaries of a co_await expression twice.
      std::string name = "Desk \"PC\"";
      HttpClientSettings settings{HTTP_TIMEOUT, pki().ca_pem};
      co_await enroll_agent(p.site, std::move(name), p.folder, p.code, p.state, std::move(settings));
      co_return "";
    } catch (const std::exception& e) {
      co_return error_chain(e);
    }
  }());
}

TEST(EnrollAgent, PostsTheCodeAndWritesAgentJson) {
  brisvan::test::TempDir dir;
  ScriptedServer server(pki());
  server.reply(Reply::json(std::string(" ") + CREDENTIALS + "\n"));
  std::filesystem::create_directories(dir / "state");
  std::filesystem::create_directory_symlink(dir.path(), dir / "link");
  // The spaces and the final slash around the site must be gone from agent.json. The folder does
  // not exist yet and is reached through a symlink, so enrolling has to create it and then record
  // the resolved path, without `link` in it.
  Pairing p{" " + server.base() + "/ ", dir / "link" / "in" / "box", dir / "state"};
  ASSERT_EQ(enroll(p), "");

  ASSERT_EQ(server.requests().size(), 1u);
  std::string request = server.requests()[0];
  EXPECT_THAT(request, ::testing::StartsWith("POST /api/enroll HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nContent-Type: application/json\r\n"));
  EXPECT_THAT(request, Not(HasSubstr("Authorization")));
  EXPECT_THAT(request, ::testing::EndsWith("\r\n\r\n" R"({"code":"0123456789abcdef","name":"Desk \"PC\"","kind":"windows"})"));

  auto canonical = std::filesystem::canonical(dir.path()) / "in" / "box";
  EXPECT_TRUE(std::filesystem::is_directory(canonical));
  EXPECT_EQ(brisvan::test::read_file(dir / "state" / "agent.json"),
            R"({"site":")" + server.base() + R"(","credentials":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
            R"("token":"t0k"},"receive":")" + canonical.string() + R"("})");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "state" / "agent.json").c_str(), &st), 0);
  // The file holds the token, so its owner alone may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(records::read_config(dir / "state" / "agent.json").receive, canonical);
  // Nothing but agent.json is left in the state folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "state"), {}), 1);
}

TEST(EnrollAgent, RelativeFolderIsRecordedCanonical) {
  brisvan::test::TempDir dir;
  ScriptedServer server(pki());
  server.reply(Reply::json(CREDENTIALS));
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::string error = enroll({server.base(), "recv", "."});
  // The working directory belongs to the whole process, so it is restored before the ASSERT, which
  // would leave the test at once on failure.
  std::filesystem::current_path(cwd);
  ASSERT_EQ(error, "");
  EXPECT_EQ(records::read_config(dir / "agent.json").receive, std::filesystem::canonical(dir.path()) / "recv");
}

TEST(EnrollAgent, RejectedCodeKeepsThePreviousPairing) {
  brisvan::test::TempDir dir;
  ScriptedServer server(pki());
  brisvan::test::write_file(dir / "agent.json", "previous");
  server.reply(Reply::text(400, "Bad Request", R"({"error":"bad code"})"));
  EXPECT_EQ(enroll({server.base(), dir / "recv", dir.path()}),
            "Pairing failed. Generate a new code and try again.: HTTP status client error (400 Bad Request) for url (" +
                server.base() + "/api/enroll)");
  EXPECT_EQ(brisvan::test::read_file(dir / "agent.json"), "previous");
  // The receive folder stays although pairing failed, since it is created before the request.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "recv"));

  // A reply that is no credentials record is the client's decoding error, without the pairing text.
  server.reply(Reply::json(R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"));
  // Column 45 is the closing brace, where the missing field is noticed: 7 characters up to the id,
  // 36 for the id, its quote, then the brace.
  EXPECT_EQ(enroll({server.base(), dir / "recv", dir.path()}),
            "error decoding response body: missing field `token` at line 1 column 45");
  EXPECT_EQ(brisvan::test::read_file(dir / "agent.json"), "previous");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(EnrollAgent, FailsBeforeAnyRequestOnABadSiteOrFolder) {
  brisvan::test::TempDir dir;
  ScriptedServer server(pki());
  // With a good reply waiting, a request sent too early would succeed and show up in the checks
  // below.
  server.reply(Reply::json(CREDENTIALS));
  EXPECT_EQ(enroll({server.base() + "/api", dir / "recv", dir.path()}), "Invalid Brisvan address");
  EXPECT_EQ(enroll({"http://192.168.1.1", dir / "recv", dir.path()}), "Use the HTTPS Brisvan address");
  // Neither bad site got as far as creating the folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "recv"));
  brisvan::test::write_file(dir / "file", "x");
  EXPECT_EQ(enroll({server.base(), dir / "file", dir.path()}), "File exists (os error 17)");
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "agent.json"));
}

TEST(EnrollAgent, AStateFolderThatIsMissingFailsAfterTheRequest) {
  brisvan::test::TempDir dir;
  ScriptedServer server(pki());
  server.reply(Reply::json(CREDENTIALS));
  // Unlike the receive folder, the state folder is not created, and its absence shows only when
  // agent.json is written.
  std::string error = enroll({server.base(), dir / "recv", dir / "missing"});
  EXPECT_THAT(error, ::testing::StartsWith("No such file or directory (os error 2)"));
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace brisvan::service
