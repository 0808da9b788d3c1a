/*
 * Builds the program's errors and turns them into text. Operating-system codes are mapped to an
 * OsErrorKind and a system message, from errno or from a std::error_code. The chain functions
 * follow an Error's cause by rethrowing it, since an exception_ptr gives no other access to its
 * object. The overloads for exception_ptr rethrow once and then read the caught exception, and
 * they return an empty string for a null pointer.
 */
#include "base/error.hpp"

#include <cerrno>
#include <cstring>
#include <type_traits>

namespace brisvan {

Error::Error(std::string message, std::exception_ptr cause)
    : message_(std::move(message)), cause_(std::move(cause)) {}

OsError::OsError(int code, OsErrorKind kind, std::string_view system_text)
    : Error(std::string(system_text) + " (os error " + std::to_string(code) + ")", nullptr),
      code_(code),
      kind_(kind) {}

// The Verbatim tag selects this constructor, which keeps the message as given; the public one
// appends " (os error N)".
OsError::OsError(Verbatim, int code, OsErrorKind kind, std::string message, std::exception_ptr cause)
    : Error(std::move(message), std::move(cause)), code_(code), kind_(kind) {}

OsError OsError::with_message(int code, OsErrorKind kind, std::string message, std::exception_ptr cause) {
  return OsError(Verbatim{}, code, kind, std::move(message), std::move(cause));
}

namespace {

OsErrorKind kind_of_errno(int value) {
  switch (value) {
    case ENOENT:
      return OsErrorKind::NotFound;
    case EEXIST:
      return OsErrorKind::AlreadyExists;
    // On Linux EAGAIN has the same number, so any call that fails because it would block is
    // classed as LockHeld, not just a lock attempt.
    case EWOULDBLOCK:
      return OsErrorKind::LockHeld;
    case EACCES:
    case EPERM:
      return OsErrorKind::PermissionDenied;
    case EINVAL:
      return OsErrorKind::InvalidInput;
    default:
      return OsErrorKind::Other;
  }
}

std::string errno_text(int value) {
#if defined(_WIN32)
  return std::strerror(value);
#else
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  auto result = strerror_r(value, buf, sizeof buf);
  if constexpr (std::is_same_v<decltype(result), char*>) {
    return result;
  } else {
    return result == 0 ? std::string(buf) : "Unknown error " + std::to_string(value);
  }
#endif
}

}  // namespace

OsError os_error_from_errno(int errno_value) {
  return OsError(errno_value, kind_of_errno(errno_value), errno_text(errno_value));
}

void throw_errno(int errno_value) { throw os_error_from_errno(errno_value); }

OsError os_error_from_code(const std::error_code& ec) {
#if defined(_WIN32)
  // On Windows the system category holds Win32 codes, not errno values, so the kind is found
  // through the portable error condition and the native number is kept. Codes of other categories
  // fall through and are read as errno.
  if (ec.category() == std::system_category()) {
    OsErrorKind kind = OsErrorKind::Other;
    auto cond = ec.default_error_condition();
    if (cond == std::errc::no_such_file_or_directory) kind = OsErrorKind::NotFound;
    else if (cond == std::errc::file_exists) kind = OsErrorKind::AlreadyExists;
    else if (cond == std::errc::permission_denied) kind = OsErrorKind::PermissionDenied;
    return OsError(ec.value(), kind, ec.message());
  }
#endif
  return os_error_from_errno(ec.value());
}

namespace {

// Passes each message to add, outermost first. The walk ends at an exception that is not an Error
// or at an Error without a cause. A cause not derived from std::exception has no text, so it is
// given as "unknown error" and ends the walk too.
template <class F>
void each_message(const std::exception& e, F&& add) {
  const std::exception* current = &e;
  std::exception_ptr keep;  // keeps the current cause alive while we look at it
  while (current) {
    add(std::string_view(current->what()));
    auto* err = dynamic_cast<const Error*>(current);
    if (!err || !err->cause()) return;
    keep = err->cause();
    try {
      std::rethrow_exception(keep);
    } catch (const std::exception& next) {
      current = &next;
    } catch (...) {
      add(std::string_view("unknown error"));
      return;
    }
  }
}

}  // namespace

// For example, Error("Could not read x") over an ENOENT error gives "Could not read x: No such
// file or directory (os error 2)" on Linux. No separator is written while the output is still
// empty, so an empty outer message leaves no leading ": ".
std::string error_chain(const std::exception& e) {
  std::string out;
  each_message(e, [&](std::string_view m) {
    if (!out.empty()) out += ": ";
    out += m;
  });
  return out;
}

std::string error_chain(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return error_chain(ex);
  } catch (...) {
    return "unknown error";
  }
}

std::string outermost_message(const std::exception& e) { return e.what(); }

std::string outermost_message(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

// Only the outermost OsError in the chain is compared; one of the wanted kind beneath another
// OsError is not found.
bool has_os_error_kind(const std::exception& e, OsErrorKind kind) {
  auto* os = find_cause<OsError>(e);
  return os && os->kind() == kind;
}

}  // namespace brisvan
