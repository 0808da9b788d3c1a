#include "transfer/part_file.hpp"

#include <boost/asio/post.hpp>
#include <utility>

#include "base/error.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::transfer {

namespace asio = boost::asio;

PartFile::PartFile(platform::File file) : state_(std::make_shared<State>(State{std::move(file), {}})) {}

PartFile::~PartFile() = default;

asio::awaitable<void> PartFile::wait() {
  if (!pending_) co_return;
  auto pending = std::move(*pending_);
  pending_.reset();
  std::exception_ptr failure = co_await pending.receive();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> PartFile::write(Bytes& buffer) {
  co_await wait();
  if (buffer.empty()) co_return;
  auto* runtime = runtime::Runtime::current();
  if (!runtime) throw Error("No blocking pool for the part file");
  std::swap(buffer, state_->writing);
  buffer.clear();
  auto [done, result] = runtime::make_oneshot<std::exception_ptr>();
  pending_.emplace(std::move(result));
  asio::post(runtime->blocking_pool(), [state = state_, done = std::move(done)]() mutable {
    std::exception_ptr failure;
    try {
      state->file.write_all(state->writing);
    } catch (...) {
      failure = std::current_exception();
    }
    state->writing.clear();
    done.send(failure);
  });
}

asio::awaitable<void> PartFile::sync() {
  co_await wait();
  // Captured by reference: gcc 12 destroys a closure's copies twice inside co_await.
  platform::File& file = state_->file;
  co_await runtime::run_blocking([&file] { file.flush_to_disk(); });
}

asio::awaitable<platform::File> PartFile::take() {
  co_await wait();
  co_return std::move(state_->file);
}

asio::awaitable<void> PartFile::settle() {
  try {
    co_await wait();
  } catch (...) {
  }
}

}  // namespace brisvan::transfer
