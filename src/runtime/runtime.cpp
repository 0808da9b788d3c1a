/*
 * Drives coroutines on worker threads that share one io_context, with a separate thread pool for
 * blocking calls. A worker stores its Runtime in a thread-local before it starts serving handlers,
 * and the checks on the calling thread go by that pointer alone. Teardown ends the workers first
 * and the pool after them.
 */
#include "runtime/runtime.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "runtime/blocking.hpp"

namespace brisvan::runtime {

namespace {

thread_local Runtime* current_runtime = nullptr;

std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }

std::size_t worker_threads(std::size_t requested) { return requested ? requested : cores(); }

// File work blocks on the disk, not the CPU, so the pool is wider than the cores.
std::size_t pool_threads(std::size_t requested) {
  return requested ? requested : std::max<std::size_t>(4, 2 * cores());
}

}  // namespace

asio::strand<asio::any_io_executor> new_strand(asio::any_io_executor executor) {
  return asio::make_strand(std::move(executor));
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : io_(static_cast<int>(worker_threads(workers))),
      work_(io_.get_executor()),
      pool_(pool_threads(blocking_threads)) {
  const std::size_t count = worker_threads(workers);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers_.emplace_back([this] {
      current_runtime = this;
      // The work guard keeps this from returning while no handler is queued.
      io_.run();
    });
  }
}

Runtime::~Runtime() {
  work_.reset();
  // Makes run() return without draining the queue, so the joins below do not wait for pending
  // tasks.
  io_.stop();
  for (auto& worker : workers_) worker.join();
  pool_.stop();
  pool_.join();
}

Runtime* Runtime::current() { return current_runtime; }

void Runtime::check_not_worker() const {
  if (current_runtime == this) throw Error("block_on called from a worker of the same runtime");
}

void Runtime::spawn(asio::awaitable<void> task) {
  // The strand keeps one task's handlers from running on two workers at once.
  asio::co_spawn(new_strand(executor()), std::move(task), [](std::exception_ptr) {});
}

namespace detail {
asio::thread_pool& current_blocking_pool() {
  if (!current_runtime) throw Error("run_blocking called outside a runtime worker");
  return current_runtime->blocking_pool();
}
}  // namespace detail

}  // namespace brisvan::runtime
