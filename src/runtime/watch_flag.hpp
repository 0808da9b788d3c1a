#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <utility>

namespace brisvan::runtime {

namespace asio = boost::asio;

namespace detail {
struct FlagState;
}

// One setting end of a watched boolean. Copies are further setting ends; once the
// last one is gone, watchers waiting for a change fail with "channel closed".
class FlagSetter {
 public:
  FlagSetter(const FlagSetter& other);
  FlagSetter(FlagSetter&& other) noexcept = default;
  FlagSetter& operator=(const FlagSetter& other);
  FlagSetter& operator=(FlagSetter&& other) noexcept;
  ~FlagSetter();

  // Setting the value it already has is no change.
  void set(bool value);

 private:
  friend std::pair<FlagSetter, class FlagWatcher> make_watch_flag(bool initial);
  explicit FlagSetter(std::shared_ptr<detail::FlagState> state);
  void release();

  std::shared_ptr<detail::FlagState> state_;
};

// A watching end. Each copy remembers which value it last saw through changed(),
// so one copy serves one task at a time; give other tasks copies of their own.
class FlagWatcher {
 public:
  bool get() const;
  // Completes at once if the value changed since this watcher last saw it, else at
  // the next change. Throws Error("channel closed") when no setter is left and no
  // unseen change remains.
  asio::awaitable<void> changed();

 private:
  friend std::pair<FlagSetter, FlagWatcher> make_watch_flag(bool initial);
  explicit FlagWatcher(std::shared_ptr<detail::FlagState> state);

  std::shared_ptr<detail::FlagState> state_;
  std::uint64_t seen_version_ = 0;
};

std::pair<FlagSetter, FlagWatcher> make_watch_flag(bool initial);

}  // namespace brisvan::runtime
