#pragma once

// What the fuzz targets check of every call: it either returns, or raises one of
// our errors with a message. Anything else stops the run with the property that
// broke, so that the artifact says why it is one.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.hpp"

namespace brisvan::fuzz {

[[noreturn]] inline void broken(const char* property) {
  std::fprintf(stderr, "property broken: %s\n", property);
  std::fflush(stderr);
  __builtin_trap();
}

inline void check(bool holds, const char* property) {
  if (!holds) broken(property);
}

template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;  // set when value is not
  std::string message;

  bool ok() const { return value.has_value(); }
};

template <class F>
auto outcome(F&& f) -> Outcome<std::invoke_result_t<F&>> {
  Outcome<std::invoke_result_t<F&>> out;
  try {
    out.value.emplace(f());
  } catch (const Error& e) {
    check(!e.message().empty(), "an error has a message");
    out.error = std::current_exception();
    out.message = e.message();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "not our error: %s\n", e.what());
    broken("only our Error types are raised");
  } catch (...) {
    broken("only our Error types are raised");
  }
  return out;
}

// Whether the failure of an outcome is of type E (E itself, not a cause).
template <class E, class T>
bool failed_with(const Outcome<T>& o) {
  if (!o.error) return false;
  try {
    std::rethrow_exception(o.error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace brisvan::fuzz
