#pragma once

#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <functional>

namespace brisvan::runtime {

namespace asio = boost::asio;

// The blocking pool whose run_blocking call runs the calling thread, else the
// pool of the Runtime whose worker it is; nullptr anywhere else.
asio::thread_pool* current_pool() noexcept;

// Runs work on the calling thread and on up to `helpers` threads of pool that
// are free now or come free before the caller is done; work shares its items
// out itself (a shared counter) and returns when none are left. The caller
// never waits for a helper that has not started, so a busy or stopped pool (or
// none) only means that the caller does everything: no deadlock, and no thread
// is started for it. In a helper, current_pool() is pool. Returns once every
// started helper has returned; the caller's own error, else the first helper's,
// is rethrown.
void share_work(asio::thread_pool* pool, std::size_t helpers, const std::function<void()>& work);

}  // namespace brisvan::runtime
