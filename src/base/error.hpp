#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace brisvan {

// The one error type of the program. It carries a message and, optionally, the
// error that caused it. A plain `Error(msg)` has no cause; inside a catch block,
// `throw Error::chained("Could not read x")` puts the handled exception under it.
class Error : public std::exception {
 public:
  explicit Error(std::string message, std::exception_ptr cause = nullptr);

  // An error caused by the exception being handled (none outside a catch block).
  static Error chained(std::string message) {
    return Error(std::move(message), std::current_exception());
  }

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  std::string message_;
  std::exception_ptr cause_;
};

// What callers tell operating-system errors apart by.
enum class OsErrorKind { Other, NotFound, AlreadyExists, LockHeld, PermissionDenied, InvalidInput };

// An operating-system error: "<system text> (os error N)". `code` is the native
// number (errno on POSIX, the Win32 error code on Windows).
class OsError : public Error {
 public:
  OsError(int code, OsErrorKind kind, std::string_view system_text);

  // The same code and kind under a message of the caller's making, for texts that
  // put context around the system text ("... at path \"x\""), optionally over a cause.
  static OsError with_message(int code, OsErrorKind kind, std::string message,
                              std::exception_ptr cause = nullptr);

  int code() const noexcept { return code_; }
  OsErrorKind kind() const noexcept { return kind_; }

 private:
  struct Verbatim {};
  OsError(Verbatim, int code, OsErrorKind kind, std::string message, std::exception_ptr cause);

  int code_;
  OsErrorKind kind_;
};

// The OsError for an errno value, with its kind and strerror text.
OsError os_error_from_errno(int errno_value);
[[noreturn]] void throw_errno(int errno_value);
// The OsError for a std::error_code from the standard library (generic or system category).
OsError os_error_from_code(const std::error_code& ec);

// Messages of the chain joined by ": ", outermost first.
std::string error_chain(const std::exception& e);
std::string error_chain(const std::exception_ptr& e);
std::string outermost_message(const std::exception& e);
std::string outermost_message(const std::exception_ptr& e);

// The first error of type T in the chain of e (e itself included), or nullptr.
template <class T>
const T* find_cause(const std::exception& e) {
  const std::exception* current = &e;
  while (current) {
    if (auto* found = dynamic_cast<const T*>(current)) return found;
    auto* err = dynamic_cast<const Error*>(current);
    if (!err || !err->cause()) return nullptr;
    try {
      std::rethrow_exception(err->cause());
    } catch (const std::exception& next) {
      // The exception object lives as long as the exception_ptr that holds it.
      current = &next;
      continue;
    } catch (...) {
      return nullptr;
    }
  }
  return nullptr;
}

template <class T>
const T* find_cause(const std::exception_ptr& e) {
  if (!e) return nullptr;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return find_cause<T>(ex);
  } catch (...) {
    return nullptr;
  }
}

// Whether the chain holds an OsError of the given kind.
bool has_os_error_kind(const std::exception& e, OsErrorKind kind);

}  // namespace brisvan
