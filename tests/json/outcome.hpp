#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace brisvan::json::test {

// Runs `read` and gives its result text, or the error message.
inline std::string outcome(const std::function<std::string()>& read) {
  try {
    return read();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// One whole input read into a buffered value and written back compactly.
inline std::string read_any(Reader r) {
  return outcome([&] {
    Value v = parse_value(r);
    expect_end(r);
    return to_json(v);
  });
}

inline std::string read_any_bytes(std::string_view text) { return read_any(Reader::bytes(as_bytes(text))); }

}  // namespace brisvan::json::test
