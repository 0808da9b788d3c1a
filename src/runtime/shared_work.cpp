#include "runtime/shared_work.hpp"

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::runtime {
namespace {

thread_local asio::thread_pool* serving_pool = nullptr;

// Outlives the call: helpers still queued when it returns run later and find it
// closed, so they never touch the caller's work.
struct Helping {
  std::mutex mutex;
  std::condition_variable idle;
  const std::function<void()>* work = nullptr;
  bool closed = false;
  std::size_t active = 0;
  std::exception_ptr error;
};

void help(asio::thread_pool& pool, const std::shared_ptr<Helping>& h) {
  // A helper serves the pool as the blocking call it helps does, so that work it
  // shares out in turn goes to the same pool.
  detail::ServingPool serving(pool);
  {
    std::lock_guard lock(h->mutex);
    if (h->closed) return;
    ++h->active;
  }
  std::exception_ptr error;
  try {
    (*h->work)();
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard lock(h->mutex);
  if (error && !h->error) h->error = error;
  if (--h->active == 0) h->idle.notify_all();
}

// Also on the way out of an error: helpers may be using the caller's state.
class CloseOnExit {
 public:
  explicit CloseOnExit(Helping& h) : h_(h) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() {
    std::unique_lock lock(h_.mutex);
    h_.closed = true;
    h_.idle.wait(lock, [&] { return h_.active == 0; });
  }

 private:
  Helping& h_;
};

}  // namespace

namespace detail {
asio::thread_pool* exchange_serving_pool(asio::thread_pool* pool) noexcept {
  asio::thread_pool* before = serving_pool;
  serving_pool = pool;
  return before;
}
}  // namespace detail

asio::thread_pool* current_pool() noexcept {
  if (serving_pool) return serving_pool;
  if (Runtime* rt = Runtime::current()) return &rt->blocking_pool();
  return nullptr;
}

void share_work(asio::thread_pool* pool, std::size_t helpers, const std::function<void()>& work) {
  if (!pool || helpers == 0) {
    work();
    return;
  }
  auto h = std::make_shared<Helping>();
  h->work = &work;
  {
    CloseOnExit close(*h);
    for (std::size_t i = 0; i < helpers; ++i) asio::post(*pool, [pool, h] { help(*pool, h); });
    work();
  }
  if (h->error) std::rethrow_exception(h->error);
}

}  // namespace brisvan::runtime
