/*
 * Waits for a socket message, a queued message or the idle limit, and hands exactly one message to
 * the caller. Each round races two receives against a timer; if both yield a value, the second is
 * held and returned by the next call without waiting. A race starts only with both held slots
 * empty and fills at most one, so messages don't pile up here. Calls to `next` must not overlap.
 */
#include "agent/run/session_round.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "runtime/deadline.hpp"

namespace brisvan::run {

namespace asio = boost::asio;

namespace {

// Result of one race. A side has either its value or its error, and both sides can have a value at
// once.
template <class A, class B>
struct Race {
  std::size_t first = 0;  // 0, 1, or 2 for the timer
  std::optional<A> a;
  std::optional<B> b;
  std::exception_ptr a_error;
  std::exception_ptr b_error;
};

// Both receives end at once on cancellation without taking anything, so a side
// that lost the race either yielded nothing or yielded a value that is kept.
template <class A, class B>
asio::awaitable<Race<A, B>> race(asio::awaitable<A> a, asio::awaitable<B> b, std::chrono::steady_clock::duration idle) {
  namespace ex = asio::experimental;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, idle);
  // `wait_for_one` cancels the other two operations after the first completes, but the group
  // resumes only when all three have finished. Nothing is then still using the timer or the
  // receives, and a late value can be collected.
  auto [order, a_error, a_value, b_error, b_value, timer_error] =
      co_await ex::make_parallel_group(asio::co_spawn(executor, std::move(a), asio::deferred),
                                       asio::co_spawn(executor, std::move(b), asio::deferred),
                                       timer.async_wait(asio::deferred))
          .async_wait(ex::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  Race<A, B> result;
  result.first = order[0];
  result.a_error = a_error;
  result.b_error = b_error;
  // On an error the value slot holds only a placeholder, so it is not passed on.
  if (!a_error) result.a.emplace(std::move(a_value));
  if (!b_error) result.b.emplace(std::move(b_value));
  co_return result;
}

}  // namespace

SessionRound::SessionRound(service::ServiceLink& link, runtime::Channel<records::ClientMessage>& queue)
    : link_(link), queue_(queue), coin_(std::random_device{}()) {}

asio::awaitable<SessionRound::Woken> SessionRound::next(std::chrono::steady_clock::duration idle) {
  if (held_incoming_) {
    Woken woken(std::move(*held_incoming_));
    held_incoming_.reset();
    co_return woken;
  }
  if (held_outgoing_) {
    Woken woken(std::move(*held_outgoing_));
    held_outgoing_.reset();
    co_return woken;
  }

  std::optional<service::ServiceMessage> incoming;
  std::optional<records::ClientMessage> outgoing;
  std::exception_ptr incoming_error, outgoing_error;
  bool incoming_first = false;
  bool timed_out = false;
  // The side listed first is started first, so the coin keeps neither side favoured when both are
  // ready. Each branch maps the results back: index 1 means the queue here but the socket in the
  // other branch.
  if (coin_() & 1) {
    auto r = co_await race(link_.receive(), queue_.receive(), idle);
    incoming = std::move(r.a), outgoing = std::move(r.b);
    incoming_error = r.a_error, outgoing_error = r.b_error;
    incoming_first = r.first == 0;
    timed_out = r.first == 2;
  } else {
    auto r = co_await race(queue_.receive(), link_.receive(), idle);
    incoming = std::move(r.b), outgoing = std::move(r.a);
    incoming_error = r.b_error, outgoing_error = r.a_error;
    incoming_first = r.first == 1;
    timed_out = r.first == 2;
  }

  // A message that arrived together with the timer still counts, so the idle limit ends the
  // session only if both sides came back empty.
  if (timed_out && !incoming && !outgoing) throw runtime::DeadlineElapsed();
  if (!timed_out) {
    // The winner's own failure (not a cancellation) passes up.
    if (incoming_first && incoming_error) std::rethrow_exception(incoming_error);
    if (!incoming_first && outgoing_error) std::rethrow_exception(outgoing_error);
  }
  // If the timer won and both sides yielded, `incoming_first` is false: the queued message goes
  // out now and the socket message is held.
  if (incoming && outgoing) {
    if (incoming_first) {
      held_outgoing_ = std::move(outgoing);
      co_return Woken(std::move(*incoming));
    }
    held_incoming_ = std::move(incoming);
    co_return Woken(std::move(*outgoing));
  }
  if (incoming) co_return Woken(std::move(*incoming));
  // `outgoing` is set here: a failed winner was rethrown above, and a timeout without any message
  // has thrown.
  co_return Woken(std::move(*outgoing));
}

}  // namespace brisvan::run
