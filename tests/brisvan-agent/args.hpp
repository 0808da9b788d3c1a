#pragma once

#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "brisvan-agent/os_text.hpp"

namespace brisvan::test {

// Process arguments: the program's path, then the given UTF-8 texts.
inline std::vector<agent::OsString> program_args(std::initializer_list<agent::OsString> rest) {
  std::vector<agent::OsString> args{agent::os_string_from_utf8("/opt/brisvan/Brisvan.exe")};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

inline agent::OsString os(const std::string& utf8) { return agent::os_string_from_utf8(utf8); }

// "a" followed by what the system cannot show as Unicode: a byte that is no UTF-8
// on POSIX, a lone surrogate on Windows.
template <class S = agent::OsString>
S not_unicode() {
  if constexpr (std::is_same_v<typename S::value_type, char>) {
    return S("a\xFF");
  } else {
    return S{L'a', static_cast<typename S::value_type>(0xD800)};
  }
}

}  // namespace brisvan::test
