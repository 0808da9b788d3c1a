/*
 * Counts free permits under a mutex and ties each taken one to a `Permit` that gives it back on
 * destruction.
 */
#include "agent/run/session_permits.hpp"

namespace brisvan::run {

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    // The moved-from permit is left without an owner, so its destructor returns nothing and the
    // count rises once.
    owner_ = std::move(other.owner_);
  }
  return *this;
}

Permit::~Permit() { release(); }

void Permit::release() noexcept {
  if (owner_) owner_->give_back();
  owner_.reset();
}

std::shared_ptr<SessionPermits> SessionPermits::create(std::size_t count) {
  return std::shared_ptr<SessionPermits>(new SessionPermits(count));
}

std::optional<Permit> SessionPermits::try_acquire() {
  std::lock_guard lock(mutex_);
  if (available_ == 0) return std::nullopt;
  --available_;
  // The shared reference keeps the counter alive for `give_back`.
  return Permit(shared_from_this());
}

std::size_t SessionPermits::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void SessionPermits::give_back() noexcept {
  std::lock_guard lock(mutex_);
  ++available_;
}

}  // namespace brisvan::run
