/*
 * Runs outbox_loop on a real runtime against real job files, with the network transfer replaced by
 * a recording one. A test queues jobs, marks devices online and starts the loop; each send records
 * what it was given and then waits until the test supplies an Act that decides its outcome.
 * Results are read back from three places: the activity reports in the service channel, the files
 * in the outbox and the agent log. The loop runs on runtime threads while the test polls, so the
 * recorded sends are guarded by a mutex and the fixture stops the loop before its members are
 * destroyed.
 */
#include "agent/run/outbox.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include "agent/records/job_json.hpp"
#include "agent/run/outbox_scan.hpp"
#include "run_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "transfer/partials_folder.hpp"
#include "transfer/prepare.hpp"
#include "transfer/refused.hpp"
#include "transfer/source_errors.hpp"

namespace brisvan::run {
namespace {

using namespace test;
using records::Activity;
using records::ActivityState;
using Clock = std::chrono::steady_clock;

const Uuid PHONE = parse_uuid("11111111-1111-4111-8111-111111111111");
const Uuid LAPTOP = parse_uuid("22222222-2222-4222-8222-222222222222");

// What the recording transfer does with the next send.
enum class Act { Succeed, Refuse, RefuseStillOpen, Fail, SourceChanged, SourceUnreadable };

// A snapshot taken as a send begins. The values are copies, because the activity is changed later
// by the send itself.
struct Sent {
  Uuid job;
  transfer::Prepared prepared;
  Activity activity;  // as handed over
  // Empty if the file could not be read at that moment.
  std::optional<records::Job> on_disk;  // the job file while it was being sent
};

// A running task with a way to cancel it from the test's thread.
struct Running {
  std::future<void> done;
  std::shared_ptr<asio::cancellation_signal> signal;
  asio::strand<asio::any_io_executor> strand;

  // The signal is emitted on the strand the loop runs on, since a cancellation signal may not be
  // used concurrently with the operation it cancels. The posted handler holds its own reference to
  // the signal. Waiting instead of calling get() keeps the cancellation from being rethrown here.
  void stop() {
    asio::post(strand, [s = signal] { s->emit(asio::cancellation_type::terminal); });
    done.wait();
  }
};

struct OutboxTest : ::testing::Test {
  // Declared first and therefore destroyed last, after the channels and the other state that the
  // loop uses.
  runtime::Runtime rt{2};
  brisvan::test::TempDir dir;
  std::filesystem::path outbox = dir / "outbox";
  std::shared_ptr<AgentShared> shared = std::make_shared<AgentShared>(test_config(), dir.path());
  std::shared_ptr<runtime::Channel<records::ClientMessage>> service = runtime::make_channel<records::ClientMessage>(1024);
  // One act per send; the send waits for it.
  std::shared_ptr<runtime::Channel<Act>> acts = runtime::make_channel<Act>(64);
  // Guards sent, which is filled on a runtime thread and read by the test.
  std::mutex mutex;
  std::vector<Sent> sent;
  // Tests that need other settings change this before start().
  OutboxSetup setup;
  std::optional<Running> running;

  OutboxTest() {
    std::filesystem::create_directory(outbox);
    // Gives the agent a service connection, so that its activity reports land in the channel that
    // drain() empties.
    shared->with_tables([&](RunTables& t) { t.service_sender.emplace(service); });
    setup.poll_interval = 100ms;
    setup.transfer = [this](AgentShared&, const transfer::Prepared& prepared, Activity& activity) {
      return record(prepared, activity);
    };
  }
  ~OutboxTest() override {
    // The transfer callback captures this fixture, so the loop has to end before any member goes
    // away.
    if (running) running->stop();
  }

  // Stands in for a transfer. The activity is a reference used again after the wait, so the caller
  // must keep it alive until the coroutine ends.
  asio::awaitable<void> record(const transfer::Prepared& prepared, Activity& activity) {
    std::optional<records::Job> on_disk;
    try {
      on_disk = records::read_job_file(outbox / (activity.id.to_string() + ".json"));
    } catch (const std::exception&) {
    }
    {
      std::lock_guard lock(mutex);
      // Recorded before waiting for an act, so once sent_count() reaches n the nth send has begun
      // and stays open until an act arrives. That gives a test time to look at the files and
      // reports.
      sent.push_back({activity.id, prepared, activity, on_disk});
    }
    // Acts queue up, so a test may supply them before the send that takes them.
    auto act = co_await acts->receive();
    // State and route are set ahead of every outcome, which is why reports of failed sends carry
    // the Lan route too.
    activity.state = ActivityState::Sending;
    activity.route = records::Route::Lan;
    switch (act) {
      case Act::Succeed:
        activity.done = activity.total;
        co_return;
      case Act::Refuse:
        // Partial progress, which the Failed report is expected to keep.
        activity.done = 7;
        // The refusal is nested inside another error, so the loop has to look through the causes
        // to recognise it. The still-open refusal below is thrown bare.
        throw Error("Outgoing transfer over the LAN", std::make_exception_ptr(transfer::Refused("no room")));
      case Act::RefuseStillOpen:
        throw transfer::Refused(std::string(transfer::TRANSFER_ALREADY_OPEN));
      case Act::Fail:
        throw Error("Peer stopped responding");
      case Act::SourceChanged:
        throw transfer::SourceChanged();
      case Act::SourceUnreadable:
        // Two levels of nesting: the outer error names the route, and the innermost one gives the
        // reason that ends up at the end of the log line.
        throw Error("Outgoing transfer over WebRTC",
                    std::make_exception_ptr(transfer::SourceUnreadable(
                        std::make_exception_ptr(Error("No such file or directory (os error 2)")))));
    }
  }

  // Replaces the whole set of online devices instead of adding to it.
  void online(std::initializer_list<Uuid> devices) {
    shared->with_tables([&](RunTables& t) {
      t.online_device_kinds.clear();
      for (auto& d : devices) t.online_device_kinds.emplace(d, records::DeviceKind::Windows);
    });
  }
  void start() {
    // Shared ownership lets the signal outlive this function, as the coroutine's cancellation slot
    // refers to it.
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto strand = runtime::new_strand(rt.executor());
    auto done = asio::co_spawn(strand, outbox_loop(shared, setup),
                               asio::bind_cancellation_slot(signal->slot(), asio::use_future));
    running.emplace(Running{std::move(done), signal, strand});
  }

  // A job of one real file of `size` bytes, queued now.
  records::Job queue(const Uuid& to, std::size_t size = 1024) {
    std::this_thread::sleep_for(15ms);  // distinct creation times
    auto id = Uuid::generate_v4();
    auto source = dir / ("source-" + id.to_string());
    brisvan::test::write_file(source, std::string(size, 'x'));
    records::Job job{id, to, {source}, std::nullopt};
    records::write_job_file(job_path(job), job);
    return job;
  }
  // Named after the job id, which lets record() find the same file from the activity alone.
  std::filesystem::path job_path(const records::Job& job) { return outbox / (job.id.to_string() + ".json"); }

  std::size_t sent_count() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
  // Returns a copy, so the caller can use it without holding the lock.
  Sent sent_at(std::size_t i) {
    std::lock_guard lock(mutex);
    return sent.at(i);
  }
  // The reports so far, as (state, done, total).
  std::vector<Activity> reports;
  // Moves waiting reports into the growing list, so states_of() and last_report() can be polled
  // repeatedly without losing earlier ones. An index into reports is meaningful only after one of
  // these calls. A message of another kind makes std::get throw.
  std::vector<Activity>& drain() {
    while (auto m = service->try_receive()) {
      reports.push_back(std::get<records::ClientMessage::Activity>(m->value).activity);
    }
    return reports;
  }
  std::vector<ActivityState> states_of(const Uuid& job) {
    std::vector<ActivityState> states;
    for (auto& a : drain()) {
      if (a.id == job) states.push_back(a.state);
    }
    return states;
  }
  // Gives a default Activity if the job has no report yet.
  Activity last_report(const Uuid& job) {
    Activity last;
    for (auto& a : drain()) {
      if (a.id == job) last = a;
    }
    return last;
  }
  std::string agent_log() { return brisvan::test::read_file(dir / "agent.log"); }
};

using S = ActivityState;

TEST_F(OutboxTest, ACompleteSendReportsItsStatesAndDeletesTheJob) {
  online({PHONE});
  auto job = queue(PHONE, 1024);
  start();
  ASSERT_TRUE(eventually([&] { return sent_count() == 1; }));
  auto s = sent_at(0);
  EXPECT_EQ(s.job, job.id);
  EXPECT_EQ(s.prepared, transfer::prepare_transfer(job.paths));
  // Prepared once and kept in the job file before the send.
  ASSERT_TRUE(s.on_disk);
  EXPECT_EQ(s.on_disk->prepared, s.prepared);
  EXPECT_EQ(s.activity, (Activity{job.id, PHONE, S::Connecting, std::nullopt, 0, 1024}));
  // The send is still held open here, so exactly two reports can have been made. This call also
  // fills reports for the next check.
  EXPECT_EQ(states_of(job.id), (std::vector<S>{S::Preparing, S::Connecting}));
  EXPECT_EQ(reports[0], (Activity{job.id, PHONE, S::Preparing, std::nullopt, 0, 0}));

  acts->try_send(Act::Succeed);
  // The file and the report are awaited separately, so this test assumes nothing about which comes
  // first.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(job_path(job)); }));
  ASSERT_TRUE(eventually([&] { return states_of(job.id).size() == 3; }));
  EXPECT_EQ(last_report(job.id), (Activity{job.id, PHONE, S::Complete, records::Route::Lan, 1024, 1024}));
  EXPECT_EQ(agent_log(), "");
}

TEST_F(OutboxTest, OldestFirstOneAtATimeOnlyToOnlineDevices) {
  // With 2 s between polls, the limit of 1 s below can be met only if the loop looks again
  // straight after a success.
  setup.poll_interval = 2s;  // a job after a success must not wait for it
  // The oldest job, but its device never comes online. It must neither hold up the others nor be
  // reported.
  auto offline_job = queue(LAPTOP);
  auto first = queue(PHONE);
  auto second = queue(PHONE);
  online({PHONE});
  start();
  ASSERT_TRUE(eventually([&] { return sent_count() == 1; }));
  EXPECT_EQ(sent_at(0).job, first.id);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sent_count(), 1u);  // the second waits for the first

  auto begin = Clock::now();
  acts->try_send(Act::Succeed);
  ASSERT_TRUE(eventually([&] { return sent_count() == 2; }));
  EXPECT_LT(Clock::now() - begin, 1s);
  EXPECT_EQ(sent_at(1).job, second.id);
  acts->try_send(Act::Succeed);
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(job_path(second)); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sent_count(), 2u);
  EXPECT_TRUE(std::filesystem::exists(job_path(offline_job)));
  EXPECT_TRUE(states_of(offline_job.id).empty());
}

TEST_F(OutboxTest, NothingIsReadWhileNobodyIsOnline) {
  const auto damaged = outbox / "aaaaaaaa-0000-4000-8000-000000000001.json";
  // Serves as a probe: a scan would rename this file, so its staying in place shows that no scan
  // took place.
  brisvan::test::write_file(damaged, "{");
  queue(PHONE);
  start();
  // Four poll intervals of 100 ms.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(std::filesystem::exists(damaged));
  EXPECT_EQ(sent_count(), 0u);
  EXPECT_EQ(agent_log(), "");

  // Once a device is online the damaged job is given up, and the others go on.
  online({PHONE});
  ASSERT_TRUE(eventually([&] { return sent_count() == 1; }));
  EXPECT_TRUE(std::filesystem::exists(failed_job_path(damaged)));
  EXPECT_TRUE(agent_log().starts_with("Outgoing transfer: Could not read " + damaged.string() + ": "))
      << agent_log();
  // The future is not ready, so the loop has survived the damaged file.
  EXPECT_EQ(running->done.wait_for(0s), std::future_status::timeout);
}

TEST_F(OutboxTest, ARefusedJobIsGivenUpReplacingAnEarlierFailedFile) {
  online({PHONE});
  auto job = queue(PHONE);
  auto failed = failed_job_path(job_path(job));
  // Not a readable job, so the read further down succeeds only if this file was replaced.
  brisvan::test::write_file(failed, "older");
  start();
  acts->try_send(Act::Refuse);
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(job_path(job)); }));
  ASSERT_TRUE(eventually([&] { return states_of(job.id).size() == 3; }));
  // Progress and route come from the transfer, 7 of 1024 bytes over Lan, and survive the failure.
  EXPECT_EQ(last_report(job.id), (Activity{job.id, PHONE, S::Failed, records::Route::Lan, 7, 1024}));
  // The given-up file is the job as prepared.
  EXPECT_TRUE(records::read_job_file(failed).prepared);
  // The log line is awaited on its own, as it may be written after the report.
  ASSERT_TRUE(eventually([&] { return !agent_log().empty(); }));
  EXPECT_EQ(agent_log(), "Outgoing transfer: Outgoing transfer over the LAN: Peer refused the transfer: no room\n");
  // Three more poll intervals, enough for a wrongly kept job to be sent again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sent_count(), 1u);
}

TEST_F(OutboxTest, ARefusalWhileTheReceiverStillHasTheTransferOpenKeepsTheJob) {
  online({PHONE});
  auto job = queue(PHONE);
  start();
  // Both acts are queued at once: the first pass is refused and ends in Waiting, the second
  // succeeds. Three states per pass make the six awaited below.
  acts->try_send(Act::RefuseStillOpen);
  acts->try_send(Act::Succeed);
  ASSERT_TRUE(eventually([&] { return states_of(job.id).size() == 6; }));
  EXPECT_EQ(states_of(job.id),
            (std::vector<S>{S::Preparing, S::Connecting, S::Waiting, S::Preparing, S::Connecting, S::Complete}));
  // There is no wait here, so the job file must already be gone by the time Complete is reported.
  EXPECT_FALSE(std::filesystem::exists(job_path(job)));
  EXPECT_FALSE(std::filesystem::exists(failed_job_path(job_path(job))));
  EXPECT_EQ(agent_log(), "Outgoing transfer: Peer refused the transfer: This transfer is already open\n");
}

TEST_F(OutboxTest, AnyOtherErrorKeepsThePreparedJobForALaterPass) {
  online({PHONE});
  auto job = queue(PHONE);
  auto newer = queue(PHONE);
  start();
  // One act only, so the second send stays open during the checks and the fixture cancels it at
  // the end.
  acts->try_send(Act::Fail);
  ASSERT_TRUE(eventually([&] { return sent_count() == 2; }));
  // The failed job stays the oldest and is tried again, prepared as before.
  EXPECT_EQ(sent_at(1).job, job.id);
  // The prepared data was saved before the first send, so the retry finds it in the file and the
  // file itself is unchanged.
  EXPECT_EQ(sent_at(1).prepared, sent_at(0).prepared);
  EXPECT_EQ(sent_at(1).on_disk, sent_at(0).on_disk);
  EXPECT_EQ(states_of(job.id), (std::vector<S>{S::Preparing, S::Connecting, S::Waiting, S::Preparing, S::Connecting}));
  // Done is 0 because the transfer failed without moving any bytes, while the total is kept from
  // preparation.
  EXPECT_EQ(reports[2], (Activity{job.id, PHONE, S::Waiting, records::Route::Lan, 0, 1024}));
  EXPECT_EQ(agent_log(), "Outgoing transfer: Peer stopped responding\n");
  EXPECT_TRUE(states_of(newer.id).empty());
}

TEST_F(OutboxTest, AJobThatCannotBePreparedIsGivenUp) {
  online({PHONE});
  // The source does not exist, so preparation fails before any transfer starts. That is why the
  // states skip Connecting and the total stays 0.
  records::Job job{Uuid::generate_v4(), PHONE, {dir / "missing"}, std::nullopt};
  records::write_job_file(job_path(job), job);
  auto next = queue(PHONE);
  start();
  ASSERT_TRUE(eventually([&] { return sent_count() == 1; }));
  EXPECT_EQ(sent_at(0).job, next.id);
  EXPECT_EQ(states_of(job.id), (std::vector<S>{S::Preparing, S::Failed}));
  EXPECT_EQ(last_report(job.id), (Activity{job.id, PHONE, S::Failed, std::nullopt, 0, 0}));
  // The given-up file equals the original job, still without prepared data.
  EXPECT_EQ(records::read_job_file(failed_job_path(job_path(job))), job);
  EXPECT_TRUE(agent_log().starts_with("Outgoing transfer: ")) << agent_log();
}

TEST_F(OutboxTest, APreparedJobIsSentAsPrepared) {
  online({PHONE});
  // Made-up data for a source that does not exist. Preparing it again would fail, so a total of 5
  // can come only from the job file.
  transfer::Prepared prepared{std::string(64, 'a'), {}, {}, 5};
  records::Job job{Uuid::generate_v4(), PHONE, {dir / "gone"}, prepared};
  records::write_job_file(job_path(job), job);
  start();
  ASSERT_TRUE(eventually([&] { return sent_count() == 1; }));
  EXPECT_EQ(sent_at(0).prepared, prepared);
  EXPECT_EQ(sent_at(0).activity.total, 5u);
}

TEST_F(OutboxTest, AChangedSourceIsPreparedAgain) {
  online({PHONE});
  auto job = queue(PHONE, 1024);
  start();
  ASSERT_TRUE(eventually([&] { return sent_count() == 1; }));
  // The source is rewritten while the first send is held open, before the act is given, so the
  // next preparation is sure to see 2048 bytes instead of 1024.
  brisvan::test::write_file(job.paths[0], std::string(2048, 'y'));
  acts->try_send(Act::SourceChanged);
  ASSERT_TRUE(eventually([&] { return sent_count() == 2; }));
  EXPECT_EQ(sent_at(1).job, job.id);
  EXPECT_EQ(sent_at(1).prepared.total, 2048u);
  // Equal to a fresh preparation, so nothing of the stale one was kept.
  EXPECT_EQ(sent_at(1).prepared, transfer::prepare_transfer(job.paths));
  EXPECT_EQ(states_of(job.id), (std::vector<S>{S::Preparing, S::Connecting, S::Waiting, S::Preparing, S::Connecting}));
  EXPECT_EQ(agent_log(), "Outgoing transfer: The source file changed\n");
}

TEST_F(OutboxTest, ASourceThatCannotBeReadIsGivenUp) {
  online({PHONE});
  auto job = queue(PHONE);
  auto next = queue(PHONE);
  start();
  acts->try_send(Act::SourceUnreadable);
  ASSERT_TRUE(eventually([&] { return sent_count() == 2; }));
  // The next job is sent instead of a retry. By then the first has been dealt with, so the file
  // checks below need no wait.
  EXPECT_EQ(sent_at(1).job, next.id);
  EXPECT_TRUE(std::filesystem::exists(failed_job_path(job_path(job))));
  EXPECT_FALSE(std::filesystem::exists(job_path(job)));
  EXPECT_EQ(last_report(job.id).state, S::Failed);
  EXPECT_EQ(agent_log(), "Outgoing transfer: Outgoing transfer over WebRTC: Could not read the source file: No such file or "
            "directory (os error 2)\n");
}

TEST_F(OutboxTest, AnOutboxThatCannotBeListedEndsTheLoop) {
  // Needed for the failure to show, as the folder is not read while nobody is online.
  online({PHONE});
  std::filesystem::remove(outbox);
  start();
  ASSERT_EQ(running->done.wait_for(5s), std::future_status::ready);
  // The listing error ends the loop and reaches its future, unlike the errors of single jobs,
  // which are logged while the loop goes on.
  auto error = error_of(running->done);
  EXPECT_NE(error.find("(os error "), std::string::npos) << error;
  // The loop has already ended, so the destructor must find nothing to stop.
  running.reset();
}

}  // namespace
}  // namespace brisvan::run
