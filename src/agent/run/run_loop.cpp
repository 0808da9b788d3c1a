#include "agent/run/run_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <random>

#include "agent/run/incoming_sessions.hpp"
#include "agent/run/outgoing_transfer.hpp"
#include "base/error.hpp"
#include "platform/log.hpp"

namespace brisvan::run {

namespace asio = boost::asio;

namespace {

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

std::string socket_url(const records::Config& config) {
  std::string url = config.site;
  if (auto at = url.find("http"); at != std::string::npos) url.replace(at, 4, "ws");
  return url + "/api/socket";
}

asio::awaitable<void> connection_loop(std::shared_ptr<AgentShared> shared, ConnectionSetup setup) {
  const std::string url = socket_url(shared->config);
  std::uint64_t backoff = RECONNECT_INITIAL_DELAY;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    std::optional<SessionOutcome> outcome;
    std::exception_ptr failure;
    try {
      outcome = co_await run_service_session(shared, url, setup.session);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (co_await cancelled()) std::rethrow_exception(failure);
      platform::append_log(shared->state_dir, "Directory connection: " + error_chain(failure));
    } else if (*outcome == SessionOutcome::Removed) {
      // The run is over: nothing is cleared, nothing waited for.
      throw Error(REMOVED_MESSAGE);
    } else {
      backoff = RECONNECT_INITIAL_DELAY;
    }

    shared->with_tables([](RunTables& tables) {
      tables.service_sender.reset();
      tables.online_device_kinds.clear();
      // Every outgoing attempt still waiting for an answer sees its slot closed.
      tables.pending_sessions.clear();
    });

    timer.expires_after(setup.backoff_unit * static_cast<long>(backoff));
    co_await timer.async_wait(asio::use_awaitable);
    backoff = std::min(backoff * 2, RECONNECT_MAX_DELAY);
  }
}

// Both loops are coroutines on the caller's strand, so they never run at the same
// time, and each runs only until its next wait. The strand resumes them in the
// order in which their waits complete, so a loop that is ready waits only for the
// steps that became ready before it: neither loop can starve the other, without
// any polling. The two are ready together only at the start; which one starts
// first is drawn at random.
RunSetup agent_run_setup() {
  RunSetup setup;
  setup.connection.session.incoming = incoming_session_starters();
  setup.outbox.transfer = [](AgentShared& shared, const transfer::Prepared& prepared, records::Activity& activity) {
    return run_outgoing_transfer(shared, prepared, activity);
  };
  return setup;
}

asio::awaitable<void> run_loop(std::shared_ptr<AgentShared> shared, RunSetup setup) {
  namespace ex = asio::experimental;
  auto executor = co_await asio::this_coro::executor;
  auto connection = asio::co_spawn(executor, connection_loop(shared, std::move(setup.connection)), asio::deferred);
  auto outbox = asio::co_spawn(executor, outbox_loop(shared, std::move(setup.outbox)), asio::deferred);

  std::minstd_rand coin(std::random_device{}());
  std::exception_ptr first_error;
  if (coin() & 1) {
    auto [order, connection_error, outbox_error] =
        co_await ex::make_parallel_group(std::move(connection), std::move(outbox))
            .async_wait(ex::wait_for_one(), asio::use_awaitable);
    first_error = order[0] == 0 ? connection_error : outbox_error;
  } else {
    auto [order, outbox_error, connection_error] =
        co_await ex::make_parallel_group(std::move(outbox), std::move(connection))
            .async_wait(ex::wait_for_one(), asio::use_awaitable);
    first_error = order[0] == 0 ? outbox_error : connection_error;
  }
  if (first_error) std::rethrow_exception(first_error);
  throw Error("The run loop ended without an error");
}

}  // namespace brisvan::run
