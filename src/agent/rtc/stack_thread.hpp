#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "rtc_base/thread.h"

namespace brisvan::rtc::detail {

// Posts work to one peer connection's signaling thread for as long as that
// thread lives; afterwards posts are dropped.
class SignalingThread {
 public:
  explicit SignalingThread(::rtc::Thread* thread) : thread_(thread) {}

  template <class F>
  bool post(F fn) {
    std::lock_guard lock(mutex_);
    if (!thread_) return false;
    thread_->PostTask(std::move(fn));
    return true;
  }

  // Runs fn there and waits; runs it at once when already there.
  bool call(const std::function<void()>& fn) {
    ::rtc::Thread* thread;
    {
      std::lock_guard lock(mutex_);
      thread = thread_;
    }
    if (!thread) return false;
    if (thread->IsCurrent()) {
      fn();
    } else {
      thread->BlockingCall([&] { fn(); });
    }
    return true;
  }

  bool is_current() const {
    std::lock_guard lock(mutex_);
    return thread_ && thread_->IsCurrent();
  }

  void shut_down() {
    std::lock_guard lock(mutex_);
    thread_ = nullptr;
  }

 private:
  mutable std::mutex mutex_;
  ::rtc::Thread* thread_;
};

}  // namespace brisvan::rtc::detail
