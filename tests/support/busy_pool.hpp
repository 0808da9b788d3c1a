/*
 * Posts one blocking task for each thread to occupy, and the constructor returns only once all of
 * them hold a thread. They sleep on the same condition variable that reports their arrival, until
 * release() sets the flag.
 */
#pragma once
// Occupies threads of a pool until released (at the latest when it goes away).

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace brisvan::test {

class BusyPool {
 public:
  BusyPool(boost::asio::thread_pool& pool, std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
      boost::asio::post(pool, [this] {
        std::unique_lock lock(mutex_);
        ++busy_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      });
    }
    std::unique_lock lock(mutex_);
    // The pool needs that many free threads: asking 3 of a pool of 2 would wait here forever.
    changed_.wait(lock, [&] { return busy_ == threads; });
  }
  ~BusyPool() { release(); }
  BusyPool(const BusyPool&) = delete;
  BusyPool& operator=(const BusyPool&) = delete;

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t busy_ = 0;
  bool released_ = false;
};

}  // namespace brisvan::test
