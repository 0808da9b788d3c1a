#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace brisvan::runtime {

namespace asio = boost::asio;

asio::strand<asio::any_io_executor> new_strand(asio::any_io_executor executor);

// The program's asynchronous runtime: one io_context run by `workers` threads and
// a thread pool for blocking file work. Every task runs on a strand of its own.
class Runtime {
 public:
  // 0 means one worker (and, for the pool, a few threads) per core.
  explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = 0);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the workers and the pool and joins them; unfinished tasks are dropped.
  ~Runtime();

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return pool_; }
  std::size_t worker_count() const { return workers_.size(); }

  // The Runtime whose worker runs the calling thread, or nullptr.
  static Runtime* current();

  // Runs the task on a new strand and blocks until it ends, rethrowing its error.
  // Must not be called from a worker: that could wait for itself.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    check_not_worker();
    auto done = asio::co_spawn(new_strand(executor()), std::move(task), asio::use_future);
    return done.get();
  }

  // Starts the task detached on a new strand; an escaping error is dropped, as
  // tasks log their own.
  void spawn(asio::awaitable<void> task);

 private:
  void check_not_worker() const;

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_;
  std::vector<std::thread> workers_;
};

}  // namespace brisvan::runtime
