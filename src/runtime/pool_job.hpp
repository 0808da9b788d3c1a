#pragma once

#include <boost/asio/post.hpp>

#include <exception>
#include <utility>

#include "runtime/oneshot.hpp"

namespace brisvan::runtime {

// Posts job to executor (the blocking pool's, or a strand of it) without waiting:
// the receiver gets what job threw, or null. For work that runs beside the
// caller's next steps rather than in their place, as run_blocking would.
template <class Executor, class Job>
OneshotReceiver<std::exception_ptr> start_job(const Executor& executor, Job job) {
  auto [done, result] = make_oneshot<std::exception_ptr>();
  boost::asio::post(executor, [job = std::move(job), done = std::move(done)]() mutable {
    std::exception_ptr failure;
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    done.send(failure);
  });
  return std::move(result);
}

}  // namespace brisvan::runtime
