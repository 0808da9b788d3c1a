#pragma once
// Helpers shared by the Windows-only platform tests.
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace brisvan::test {

inline std::filesystem::path from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs this test binary again with one test selected and the given variables set;
// returns its exit code, or -1 when it could not be started or did not end in time.
inline int run_self(const std::wstring& gtest_filter,
                    const std::initializer_list<std::pair<std::wstring, std::wstring>>& env) {
  wchar_t self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  if (n == 0 || n >= std::size(self)) return -1;
  for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), value.c_str());
  std::wstring command = L"\"" + std::wstring(self, n) +
                         L"\" --gtest_also_run_disabled_tests --gtest_filter=" + gtest_filter;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process);
  for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), nullptr);
  if (!started) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 120'000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace brisvan::test

#endif
