#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace brisvan::runtime::detail {

namespace asio = boost::asio;

// Shared state that coroutines wait on and that any thread may change. The owner
// keeps its own fields under `mutex`; a waiter re-checks its condition after every
// wake-up, so a wake-up is only a hint to look again.
class WaitCore : public std::enable_shared_from_this<WaitCore> {
 public:
  WaitCore() = default;
  WaitCore(const WaitCore&) = delete;
  WaitCore& operator=(const WaitCore&) = delete;
  virtual ~WaitCore() = default;

  std::mutex mutex;

  // Both with `mutex` held.
  void wake_one();
  void wake_all();

  // Parks the handler unless `check` (run with `mutex` held) has a result.
  template <class Handler, class Check>
  void park(Handler&& handler, Check& check, std::optional<boost::system::error_code>& result);

 private:
  friend class ParkedWaits;

  struct Entry {
    // Built in place: Boost 1.81's any_completion_handler recurses on move-assignment.
    template <class Handler>
    explicit Entry(Handler&& h)
        : executor(asio::get_associated_executor(h, asio::system_executor())),
          context(&asio::query(executor, asio::execution::context)),
          slot(asio::get_associated_cancellation_slot(h)),
          handler(std::forward<Handler>(h)) {}

    asio::any_io_executor executor;
    asio::execution_context* context;
    asio::cancellation_slot slot;
    asio::any_completion_handler<void(boost::system::error_code)> handler;
    bool woken = false;
  };

  struct CancelWait {
    std::weak_ptr<WaitCore> core;
    std::weak_ptr<Entry> entry;
    void operator()(asio::cancellation_type_t) const;
  };

  void complete(const std::shared_ptr<Entry>& entry, boost::system::error_code ec);
  void watch_context(asio::execution_context& context);
  // Takes out the waiters of a context that is shutting down.
  std::list<std::shared_ptr<Entry>> release_context(asio::execution_context* context);

  std::list<std::shared_ptr<Entry>> parked_;
};

// Per execution context: the cores that parked its coroutines. When the context
// shuts down, their parked handlers are destroyed with it, so that nothing is
// posted to a dead context later and no coroutine frame is kept alive by a cycle.
class ParkedWaits : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit ParkedWaits(asio::execution_context& context) : service(context) {}
  void add(const std::shared_ptr<WaitCore>& core);

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::unordered_map<WaitCore*, std::weak_ptr<WaitCore>> cores_;
  std::size_t prune_at_ = 64;
};

template <class Handler, class Check>
void WaitCore::park(Handler&& handler, Check& check,
                    std::optional<boost::system::error_code>& result) {
  auto entry = std::make_shared<Entry>(std::forward<Handler>(handler));
  watch_context(*entry->context);
  std::lock_guard lock(mutex);
  if ((result = check())) {
    complete(entry, {});
    return;
  }
  if (entry->slot.is_connected()) {
    entry->slot.template emplace<CancelWait>(CancelWait{weak_from_this(), entry});
  }
  parked_.push_back(std::move(entry));
}

// Waits until `check` returns an error code (success included), re-running it on
// every wake-up. Cancellation ends the wait at once with operation_aborted.
// Waiters must run on a strand (or a single thread): cancellation and completion
// meet on the waiter's executor.
template <class Check>
asio::awaitable<boost::system::error_code> wait_until(std::shared_ptr<WaitCore> core, Check check) {
  auto cancelled = [](const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
  };
  if (cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return asio::error::operation_aborted;
  }
  {
    std::lock_guard lock(core->mutex);
    if (auto ready = check()) co_return *ready;
  }
  for (;;) {
    std::optional<boost::system::error_code> result;
    auto token = asio::as_tuple(asio::use_awaitable);
    auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [&](auto handler) { core->park(std::move(handler), check, result); }, token);
    if (result) co_return *result;
    if (ec) co_return ec;
    // A wake-up that raced with cancellation is left for the next waiter.
    if (cancelled(co_await asio::this_coro::cancellation_state)) {
      co_return asio::error::operation_aborted;
    }
  }
}

}  // namespace brisvan::runtime::detail
