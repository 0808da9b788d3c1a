#pragma once

#include <string>

#include "base/error.hpp"

namespace brisvan::transfer {

// The peer answered with a `refused` frame. Header-only so that anything can
// look for it in a chain without linking the transfer library.
class Refused : public Error {
 public:
  explicit Refused(std::string reason)
      : Error("Peer refused the transfer: " + reason, nullptr), reason_(std::move(reason)) {}

  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

}  // namespace brisvan::transfer
