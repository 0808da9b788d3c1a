// The Win32 side of the shell's services: registry values, processes, PowerShell,
// the agent lock across processes; boxes and pickers where Wine can show them.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "platform/agent_lock.hpp"
#include "platform/background_agent.hpp"
#include "platform/environment.hpp"
#include "platform/powershell.hpp"
#include "platform/process.hpp"
#include "platform/registration.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32_test_support.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

// A copy of this binary started with BRISVAN_RECORD_TO set is a recording
// stand-in (of powershell.exe, of an installed agent): it writes its command line
// to that file and exits with BRISVAN_RECORD_EXIT, before any test runs.
[[maybe_unused]] const bool recorded_and_exited = [] {
  wchar_t to[MAX_PATH * 4];
  // The call returns 0 for an unset variable and the needed size when the buffer is too small. In
  // both cases the path cannot be used and the program goes on as an ordinary test run.
  DWORD n = GetEnvironmentVariableW(L"BRISVAN_RECORD_TO", to, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) return false;
  // The raw line is taken rather than split arguments, because the tests compare the quoting too.
  std::wstring line = GetCommandLineW();
  std::string text = win32::to_utf8(line);
  // Share mode 0 keeps other processes from opening the record until the handle is closed.
  HANDLE out = CreateFileW(to, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(out);
  wchar_t code[16];
  UINT exit_code = GetEnvironmentVariableW(L"BRISVAN_RECORD_EXIT", code, 16) ? std::wcstoul(code, nullptr, 10) : 0;
  // This runs while globals are being initialized, so main is not reached. The lambda returns a
  // value, false, only in a process that is not recording.
  ExitProcess(exit_code);
}();

// Sets a variable of this process for the value's lifetime (children inherit it).
class ScopedEnv {
 public:
  // The name is kept as a pointer, not copied, so it must outlive this object; the callers pass
  // string literals.
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[MAX_PATH * 4];
    DWORD n = GetEnvironmentVariableW(name, old, MAX_PATH * 4);
    if (n > 0 && n < MAX_PATH * 4) old_ = std::wstring(old, n);
    SetEnvironmentVariableW(name, value.c_str());
  }
  // A null value removes the variable, so one that did not exist before is gone again afterwards.
  ~ScopedEnv() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// Puts a copy of the running test binary at the given path, creating the folders above it, and
// returns that path. Started while BRISVAN_RECORD_TO is set, the copy acts as the recorder above.
// copy_file throws if the target already exists, so each path can be used once.
std::filesystem::path copy_of_self(const std::filesystem::path& to) {
  wchar_t self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(std::wstring(self, n), to);
  return to;
}

// Polls for a file that another process writes on its own time. With 1000 rounds of 20 ms it gives
// up after about 20 seconds and returns an empty text, which then fails the caller's comparison
// instead of hanging the test.
std::string wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 1000; ++i) {
    if (std::filesystem::exists(path)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the writer finish
      return test::read_text(path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// Reads a string value below HKEY_CURRENT_USER; an empty name means the key's default value. A
// failure comes back as text such as <error 2>, so a missing value differs from an empty one and
// the code shows up in the failed comparison.
std::wstring registry_string(const std::wstring& key, const std::wstring& name) {
  wchar_t data[2048];
  // The size is in bytes, not characters: 4096 for this buffer.
  DWORD size = sizeof data;
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, data, &size);
  if (status != ERROR_SUCCESS) return L"<error " + std::to_wstring(status) + L">";
  return std::wstring(data);
}

// What Wine's own reg.exe shows of a key and its subkeys.
std::string reg_query(const std::wstring& key, const std::filesystem::path& out_path) {
  // The child can write to this file only if the handle is inheritable and CreateProcessW is told
  // to pass handles on, so both are set.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  std::wstring reg = std::wstring(_wgetenv(L"SystemRoot")) + L"\\system32\\reg.exe";
  std::wstring line = L"\"" + reg + L"\" query \"HKCU\\" + key + L"\" /s";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the two output handles below are ignored.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  if (CreateProcessW(reg.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, 60'000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // Our handle is closed before the file is read. If reg.exe could not be started the file is
  // empty, and the searches in the test fail.
  CloseHandle(out);
  return test::read_text(out_path);
}

TEST(Registration, UrlHandlerAndLogonValuesReadBack) {
  test::TempDir dir;
  // Names of this test's own, removed at the end.
  std::wstring suffix = std::to_wstring(GetCurrentProcessId());
  // The process id keeps runs at the same time apart: process 1234 uses brisvan-test-1234.
  std::string scheme = "brisvan-test-" + win32::to_utf8(suffix);
  std::wstring classes = L"Software\\Classes\\" + win32::to_wide(scheme);
  std::string run_name = "BrisvanAgentTest" + win32::to_utf8(suffix);
  const std::wstring run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  std::filesystem::path target = L"C:\\state dir\\Brisvan.exe";

  for (int round = 0; round < 2; ++round) {  // rewriting gives the same values
    register_url_handler(scheme, "URL:Brisvan", target);
    register_logon_start(run_name, agent_run_command(target, std::filesystem::path(L"C:\\my state\\")));
  }
  EXPECT_EQ(registry_string(classes, L""), L"URL:Brisvan");
  // The value must exist and be empty; were it missing, the text would be an error and not "".
  EXPECT_EQ(registry_string(classes, L"URL Protocol"), L"");
  // The shell puts the URL in place of %1. The quotes around it keep it a single argument, and
  // those around the path do the same for its space.
  EXPECT_EQ(registry_string(classes + L"\\shell\\open\\command", L""), L"\"C:\\state dir\\Brisvan.exe\" \"%1\"");
  // The trailing backslash is doubled, or it would escape the closing quote.
  EXPECT_EQ(registry_string(run_key, win32::to_wide(run_name)),
            L"\"C:\\state dir\\Brisvan.exe\" --state \"C:\\my state\\\\\" run");

  // Asking a separate program shows that the values are visible outside this process as well.
  std::string shown = reg_query(classes, dir / "classes.txt");
  EXPECT_NE(shown.find("URL:Brisvan"), std::string::npos) << shown;
  EXPECT_NE(shown.find("URL Protocol"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"C:\\state dir\\Brisvan.exe\" \"%1\""), std::string::npos) << shown;

  // Registering the same name again replaces the value. Without a state folder the --state
  // argument is left out altogether.
  register_logon_start(run_name, agent_run_command(target));
  EXPECT_EQ(registry_string(run_key, win32::to_wide(run_name)), L"\"C:\\state dir\\Brisvan.exe\" run");
  std::string run_shown = reg_query(run_key, dir / "run.txt");
  EXPECT_NE(run_shown.find(run_name), std::string::npos) << run_shown;

  RegDeleteTreeW(HKEY_CURRENT_USER, classes.c_str());
  HKEY run;
  // The Run key is shared with other programs, so this test's own value is removed and the key
  // itself stays.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, run_key.c_str(), 0, KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
    RegDeleteValueW(run, win32::to_wide(run_name).c_str());
    RegCloseKey(run);
  }
}

TEST(PowerShell, TheScriptReachesARecordingPowerShellUnderSystemRoot) {
  test::TempDir root;
  // This is the place below SystemRoot where Windows keeps PowerShell. With SystemRoot pointed at
  // the temp folder, run_powershell starts this copy.
  auto exe = copy_of_self(root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
  auto record = root / "record.txt";
  // The script holds line breaks, doubled quotes and the curly quote U+2018, all of which must
  // arrive unchanged.
  const std::string script = "& {\nparam([string]$Program)\n}\n -Program 'C:\\it''s \xe2\x80\x98x\xe2\x80\x98\xe2\x80\x98' -Check";
  std::uint32_t code;
  {
    // The three variables are restored at the end of this block, before the checks, so that later
    // code sees the real SystemRoot again.
    ScopedEnv system_root(L"SystemRoot", root.path().wstring());
    ScopedEnv to(L"BRISVAN_RECORD_TO", record.wstring());
    ScopedEnv exit_code(L"BRISVAN_RECORD_EXIT", L"3");
    code = run_powershell(script);
  }
  EXPECT_EQ(code, 3u);
  std::string line = test::read_text(record);
  std::string prefix = "\"" + win32::to_utf8(exe.wstring()) + "\" -NoLogo -NoProfile -NonInteractive -EncodedCommand ";
  // Searching backwards from position 0 can match only at the start, so this means "begins with".
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  Bytes utf16 = base64_decode(line.substr(prefix.size()));
  ASSERT_EQ(utf16.size() % 2, 0u);
  std::wstring decoded;
  // The argument is Base64 of UTF-16 with the low byte first: the bytes 18 20 (hex) give 0x18 |
  // 0x2000 = 0x2018, the curly quote.
  for (std::size_t i = 0; i < utf16.size(); i += 2) decoded += static_cast<wchar_t>(utf16[i] | (utf16[i + 1] << 8));
  EXPECT_EQ(win32::to_utf8(decoded), script);
}

TEST(PowerShell, NoWindowsDirectoryNoRun) {
  wchar_t old[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"SystemRoot", old, MAX_PATH);
  ASSERT_GT(n, 0u);
  SetEnvironmentVariableW(L"SystemRoot", nullptr);
  std::string unset = test::error_of([] { run_powershell("exit 0"); });
  SetEnvironmentVariableW(L"SystemRoot", L"");
  std::string empty = test::error_of([] { run_powershell("exit 0"); });
  // The old value is put back before the checks, since other tests in this process need
  // SystemRoot.
  SetEnvironmentVariableW(L"SystemRoot", old);
  EXPECT_EQ(unset, "Windows directory is unavailable");
  EXPECT_EQ(empty, "Windows directory is unavailable");
}

TEST(Process, TheBackgroundAgentStartsWithRunAndItsStateFolder) {
  test::TempDir dir;
  // The accented folder name checks that the path survives both the start and the recorded line.
  auto exe = copy_of_self(dir / L"caf\u00e9" / "Brisvan.exe");
  auto record = dir / "started.txt";
  {
    // The child receives its copy of the environment when it is created, so the variable can be
    // restored as soon as the start call returns.
    ScopedEnv to(L"BRISVAN_RECORD_TO", record.wstring());
    start_background_agent(exe, dir / "my state");
  }
  // The start does not wait for the agent to finish, so the record may appear later. The state
  // folder holds a space and must arrive quoted.
  EXPECT_EQ(wait_for_file(record), "\"" + win32::to_utf8(exe.wstring()) + "\" --state \"" +
                                       win32::to_utf8((dir / "my state").wstring()) + "\" run");
  EXPECT_EQ(test::os_error_kind_of([&] { start_background_agent(dir / "missing.exe"); }), OsErrorKind::NotFound);
}

// The child side of the cross-process case below.
TEST(DISABLED_AgentLockChild, Probe) {
  // GoogleTest skips names that begin with DISABLED_, so an ordinary run passes this by; the test
  // below starts it by name in a second process.
  auto state = get_env("BRISVAN_STATE");
  auto result = get_env("BRISVAN_RESULT");
  ASSERT_TRUE(state && result);
  test::write_text(test::from_utf8(*result), agent_is_running(test::from_utf8(*state)) ? "running" : "free");
}

TEST(AgentLock, AnotherProcessSeesTheHolder) {
  test::TempDir dir;
  auto result = dir / "result.txt";
  auto probe = [&] {
    // Removing the old answer first keeps a child that wrote nothing from passing with the result
    // of an earlier probe.
    std::filesystem::remove(result);
    EXPECT_EQ(test::run_self(L"DISABLED_AgentLockChild.Probe",
                             {{L"BRISVAN_STATE", dir.path().wstring()}, {L"BRISVAN_RESULT", result.wstring()}}),
              0);
    return test::read_text(result);
  };
  EXPECT_EQ(probe(), "free");
  auto held = take_agent_lock(dir.path());
  ASSERT_TRUE(held);
  EXPECT_EQ(probe(), "running");
  // Dropping the holder releases the lock, and the next probe must see it free while this process
  // is still running.
  held.reset();
  EXPECT_EQ(probe(), "free");
}

TEST(Environment, PathsKeepTheirValueAndEmptyIsUnset) {
  SetEnvironmentVariableW(L"BRISVAN_TEST_PATH", L"C:\\a\xD800z");
  // The lone surrogate has no UTF-8 form, so it can't be returned as text. A path keeps the wide
  // characters as they are.
  EXPECT_EQ(get_env_path("BRISVAN_TEST_PATH"), std::filesystem::path(L"C:\\a\xD800z"));
  SetEnvironmentVariableW(L"BRISVAN_TEST_PATH", L"");
  // Unlike get_env, which returns an empty text here, the path form treats an empty value as
  // unset.
  EXPECT_EQ(get_env_path("BRISVAN_TEST_PATH"), std::nullopt);
  SetEnvironmentVariableW(L"BRISVAN_TEST_PATH", nullptr);
  EXPECT_EQ(get_env_path("BRISVAN_TEST_PATH"), std::nullopt);
}

// Wine runs these tests with its null graphics driver, where no window can be
// shown: a message box or a dialog would wait for ever for a click that cannot
// come. Their POSIX stand-ins are tested with a recording zenity.
TEST(Dialogs, MessageBoxesAndPickers) {
  GTEST_SKIP() << "a message box or file dialog needs a user to close it, and Wine's null graphics driver shows none";
}

TEST(Browser, OpenInBrowser) {
  GTEST_SKIP() << "under Wine the URL would go to the host's own browser; the POSIX side is tested with xdg-open";
}

}  // namespace
}  // namespace brisvan::platform
#endif
