#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace brisvan::run {

class SessionPermits;

// One taken permit; it goes back when the permit is dropped, wherever it has
// been moved to.
class Permit {
 public:
  Permit(Permit&&) noexcept = default;
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

 private:
  friend class SessionPermits;
  explicit Permit(std::shared_ptr<SessionPermits> owner) : owner_(std::move(owner)) {}
  void release() noexcept;

  std::shared_ptr<SessionPermits> owner_;
};

// A counting semaphore that is only ever tried, never waited on. Held through a
// shared reference, so that a permit may outlive everything else that holds it.
class SessionPermits : public std::enable_shared_from_this<SessionPermits> {
 public:
  static std::shared_ptr<SessionPermits> create(std::size_t count);

  // A permit, or none when all are taken.
  std::optional<Permit> try_acquire();
  std::size_t available() const;

 private:
  friend class Permit;
  explicit SessionPermits(std::size_t count) : available_(count) {}
  void give_back() noexcept;

  mutable std::mutex mutex_;
  std::size_t available_;
};

}  // namespace brisvan::run
