#pragma once

#include <exception>

#include "base/error.hpp"

namespace brisvan::transfer {

// The source file no longer has the size it was prepared with: preparing the
// send again can mend it.
class SourceChanged : public Error {
 public:
  SourceChanged() : Error("The source file changed", nullptr) {}
};

// A source file could not be opened (gone, no permission): no new preparation
// can send it. The system's error is the cause.
class SourceUnreadable : public Error {
 public:
  explicit SourceUnreadable(std::exception_ptr cause) : Error("Could not read the source file", std::move(cause)) {}
};

}  // namespace brisvan::transfer
