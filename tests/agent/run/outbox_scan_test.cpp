/*
 * Exercises how an outbox folder is searched for the next job to send, from judging file names to
 * picking the oldest job whose receiver is online. The fixture writes real job files into a
 * temporary folder and calls scan_outbox with its own table of online devices, collecting the log
 * lines in a vector. Tests change the files or the table between scans and compare the result, the
 * log and what is left on disk. Creation order decides the outcome, so files are written with
 * short pauses between them.
 */
#include "agent/run/outbox_scan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/records/job_json.hpp"
#include "base/error.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::run {
namespace {

using namespace std::chrono_literals;

const Uuid PHONE = parse_uuid("11111111-1111-4111-8111-111111111111");
const Uuid LAPTOP = parse_uuid("22222222-2222-4222-8222-222222222222");
const Uuid OFFLINE = parse_uuid("33333333-3333-4333-8333-333333333333");

// The members build on each other in declaration order: outbox is derived from dir, so dir has to
// come first. OFFLINE is left out of the online table on purpose, which makes a job addressed to
// it one the scan must skip.
struct OutboxScanTest : ::testing::Test {
  test::TempDir dir;
  std::filesystem::path outbox = dir / "outbox";
  OnlineDevices online{{PHONE, records::DeviceKind::Phone}, {LAPTOP, records::DeviceKind::Windows}};
  std::vector<std::string> log;

  OutboxScanTest() { std::filesystem::create_directory(outbox); }

  // A job file, created a little after the one before, so that creation times differ.
  records::Job add_job(const std::string& name, const Uuid& to) {
    std::this_thread::sleep_for(15ms);
    // The source path is only a placeholder. A scan hands the job back unprepared, so the source
    // need not exist.
    records::Job job{Uuid::generate_v4(), to, {"/some/file"}, std::nullopt};
    records::write_job_file(outbox / name, job);
    return job;
  }
  std::optional<OutboxJob> scan() {
    // The line arrives as a string_view, so it is stored as a string of its own that stays valid
    // after the callback returns.
    return scan_outbox(outbox, online, [this](std::string_view line) { log.emplace_back(line); });
  }
};

TEST(JobFileName, WhichNamesAreJobs) {
  // The stem may be any of several UUID spellings, in either case, with braces, with a urn prefix
  // or without hyphens, while the extension must be exactly lower-case .json. For example, 32
  // plain digits pass and 34 fail.
  const std::pair<const char*, bool> cases[] = {
      {"0b4ff691-0000-4000-8000-00000000a9e1.json", true},
      {"0B4FF691-0000-4000-8000-00000000A9E1.json", true},
      {"0b4ff6910000400080000000000000a9e1.json", false},  // 34 digits
      {"0b4ff691000040008000000000a9e1aa.json", true},      // 32 plain digits
      {"{0b4ff691-0000-4000-8000-00000000a9e1}.json", true},
      {"urn:uuid:0b4ff691-0000-4000-8000-00000000a9e1.json", true},
      {"URN:UUID:0b4ff691-0000-4000-8000-00000000a9e1.json", true},
      {"0b4ff691-0000-4000-8000-00000000a9e1.JSON", false},
      {"0b4ff691-0000-4000-8000-00000000a9e1.Json", false},
      {"0b4ff691-0000-4000-8000-00000000a9e1.failed", false},
      {"0b4ff691-0000-4000-8000-00000000a9e1.json.tmp", false},
      {"0b4ff691-0000-4000-8000-00000000a9e1", false},
      {".json", false},
      {"..json", false},
      {"not-a-uuid.json", false},
      {"0b4ff691-0000-4000-8000-00000000a9e.json", false},
      {"0b4ff691-0000-4000-8000-00000000a9e1.x.json", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_job_file_name(name), expected) << name;
  }
#ifndef _WIN32
  // A stem that is not valid Unicode.
  EXPECT_FALSE(is_job_file_name(std::string("0b4ff691-0000-4000-8000-00000000a9e\xff.json")));
#endif
  EXPECT_EQ(failed_job_path("/s/outbox/0b4ff691-0000-4000-8000-00000000a9e1.json"),
            std::filesystem::path("/s/outbox/0b4ff691-0000-4000-8000-00000000a9e1.failed"));
}

TEST_F(OutboxScanTest, OldestJobOfAnOnlineDeviceByCreationTime) {
  // An empty outbox yields no job and is not an error.
  EXPECT_FALSE(scan());
  // Names sort the other way round from creation.
  add_job("cccccccc-0000-4000-8000-000000000001.json", OFFLINE);
  // This is the middle job by age and by name, so neither plain name order nor ignoring who is
  // online could select it by accident.
  auto second = add_job("bbbbbbbb-0000-4000-8000-000000000001.json", LAPTOP);
  add_job("aaaaaaaa-0000-4000-8000-000000000001.json", PHONE);
  auto found = scan();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, outbox / "bbbbbbbb-0000-4000-8000-000000000001.json");
  EXPECT_EQ(found->job, second);

  // With LAPTOP gone, the oldest job is still for OFFLINE and the next for nobody online, which
  // leaves the youngest one, for PHONE.
  online.erase(LAPTOP);
  found = scan();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, outbox / "aaaaaaaa-0000-4000-8000-000000000001.json");

  online = {{OFFLINE, records::DeviceKind::Browser}};
  EXPECT_EQ(scan()->path, outbox / "cccccccc-0000-4000-8000-000000000001.json");
  online.clear();
  EXPECT_FALSE(scan());
  // Jobs passed over because their device is offline leave no trace in the log.
  EXPECT_TRUE(log.empty());
}

TEST_F(OutboxScanTest, PassesOverWhatIsNoJobFile) {
  // Each of these files holds a valid job for an online device, so the name alone has to rule it
  // out.
  add_job("0b4ff691-0000-4000-8000-00000000a9e1.JSON", PHONE);
  add_job("0b4ff691-0000-4000-8000-00000000a9e1.failed", PHONE);
  add_job("0b4ff691-0000-4000-8000-00000000a9e1.json.tmp", PHONE);
  add_job("notes.json", PHONE);
  add_job(".json", PHONE);
  // Here the name is right but the entry is a directory, and below it a symlink to a valid job.
  // Neither counts as a job file.
  std::filesystem::create_directory(outbox / "0b4ff691-0000-4000-8000-00000000a9e2.json");
#ifndef _WIN32
  add_job("elsewhere.txt", PHONE);
  std::filesystem::create_symlink(outbox / "elsewhere.txt", outbox / "0b4ff691-0000-4000-8000-00000000a9e3.json");
#endif
  EXPECT_FALSE(scan());
  auto job = add_job("0b4ff691-0000-4000-8000-00000000a9e4.json", PHONE);
  // Scanning twice gives the same job, since a scan leaves a readable job in place.
  ASSERT_TRUE(scan());
  EXPECT_EQ(scan()->job, job);
  EXPECT_TRUE(log.empty());
}

TEST_F(OutboxScanTest, ADamagedJobIsGivenUpAndTheScanGoesOn) {
  const auto damaged = outbox / "aaaaaaaa-0000-4000-8000-000000000001.json";
  const auto trailing = outbox / "aaaaaaaa-0000-4000-8000-000000000002.json";
  // This file is written without add_job and so needs its own pause. The check of log[0] below
  // relies on the damaged file being the older of the two.
  std::this_thread::sleep_for(15ms);
  test::write_file(damaged, R"({"id":)");
  std::this_thread::sleep_for(15ms);
  add_job(trailing.filename().string(), PHONE);
  // The job itself stays complete, but the text after it makes the whole file unreadable as a job.
  test::write_file(trailing, test::read_file(trailing) + " x");
  auto job = add_job("bbbbbbbb-0000-4000-8000-000000000001.json", PHONE);
  // A damaged job of an offline device is given up as well: it cannot be told from the others.
  auto found = scan();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->job, job);
  // This has to be an ASSERT, because log[0] is read below.
  ASSERT_EQ(log.size(), 2u);
  for (const auto& line : log) {
    EXPECT_TRUE(line.starts_with("Outgoing transfer: Could not read " + outbox.string())) << line;
  }
  EXPECT_NE(log[0].find(damaged.filename().string() + ": "), std::string::npos) << log[0];
  EXPECT_FALSE(std::filesystem::exists(damaged));
  EXPECT_FALSE(std::filesystem::exists(trailing));
  // Giving up keeps the content byte for byte under the .failed name.
  EXPECT_EQ(test::read_file(failed_job_path(damaged)), R"({"id":)");
  EXPECT_TRUE(std::filesystem::exists(failed_job_path(trailing)));
  // The .failed files are no longer jobs, so a second scan reports nothing about them.
  log.clear();
  EXPECT_EQ(scan()->job, job);
  EXPECT_TRUE(log.empty());
}

TEST_F(OutboxScanTest, AFolderThatCannotBeListedFailsWithTheListingErrorAlone) {
  std::filesystem::remove(outbox);
  try {
    scan();
    // Without this a scan that returned normally would let the test pass.
    FAIL() << "scanned a missing folder";
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::NotFound);
    // The chain equals the bare message, so no context has been wrapped around the listing error.
    EXPECT_EQ(error_chain(e), e.message());
  }
}

}  // namespace
}  // namespace brisvan::run
