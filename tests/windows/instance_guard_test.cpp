// The single-instance mutex across real processes: probes started with
// their standard streams on pipes.
#include "platform/instance_guard.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

namespace {

using namespace voxtari::platform;

std::wstring probe_path() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return (std::filesystem::path(std::wstring(path, length)).parent_path() /
          L"voxtari_windows_instance_probe.exe")
      .native();
}

class Probe {
 public:
  Probe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read, out_write, err_write;
    if (!::CreatePipe(&in_read, &in_write_, &inherit, 0) ||
        !::CreatePipe(&out_read_, &out_write, &inherit, 0) ||
        !::CreatePipe(&err_read_, &err_write, &inherit, 0))
      return;
    // Only the child's ends are inherited.
    ::SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    std::wstring line = L"\"" + probe_path() + L"\"";
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &process_)) {
      ::CloseHandle(process_.hThread);
    }
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
  }
  ~Probe() {
    kill();
    for (HANDLE h : {in_write_, out_read_, err_read_})
      if (h) ::CloseHandle(h);
  }

  bool started() const { return process_.hProcess != nullptr; }

  // Everything on a stream up to its end, or the first line of stdout; the
  // C runtime's text mode ends lines with CR LF, read here as LF.
  static std::string read(HANDLE pipe, bool one_line) {
    std::string text;
    char buffer[256];
    DWORD got = 0;
    while ((!one_line || text.find('\n') == std::string::npos) &&
           ::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
      text.append(buffer, got);
    std::erase(text, '\r');
    return text;
  }
  std::string first_line() { return read(out_read_, true); }
  std::string all_out() { return read(out_read_, false); }
  std::string all_err() { return read(err_read_, false); }

  // Its exit status, once it has ended (60 s at most).
  DWORD status() {
    if (::WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) return 999;
    DWORD code = 999;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  // Ends it the hard way, as the task manager would.
  void kill() {
    if (!process_.hProcess) return;
    ::TerminateProcess(process_.hProcess, 9);
    ::WaitForSingleObject(process_.hProcess, 60000);
    ::CloseHandle(process_.hProcess);
    process_.hProcess = nullptr;
  }

  // Lets it end by itself: standard input closes.
  void close_input() {
    ::CloseHandle(in_write_);
    in_write_ = nullptr;
  }

 private:
  HANDLE in_write_ = nullptr, out_read_ = nullptr, err_read_ = nullptr;
  PROCESS_INFORMATION process_{};
};

void expect_refused(Probe& second) {
  ASSERT_TRUE(second.started());
  second.close_input();
  EXPECT_EQ(second.all_err(), "Another instance is already running\n");
  EXPECT_EQ(second.all_out(), "");
  EXPECT_EQ(second.status(), 1u);
}

TEST(InstanceGuard, SecondStartIsRefusedUntilTheFirstEnds) {
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "the first is killed" : "the first ends by itself");
    Probe first;
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.first_line(), "held\n");
    for (int attempt = 0; attempt < 2; ++attempt) {
      Probe second;
      expect_refused(second);
    }
    if (killed) {
      first.kill();
    } else {
      first.close_input();
      EXPECT_EQ(first.status(), 0u);
    }

    Probe third;
    ASSERT_TRUE(third.started());
    EXPECT_EQ(third.first_line(), "held\n");
    third.close_input();
    EXPECT_EQ(third.status(), 0u) << third.all_err();
  }
}

TEST(InstanceGuard, TheGuardHoldsInThisProcessToo) {
  std::optional<InstanceGuard> held;
  {
    auto first = InstanceGuard::acquire();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    // Another start in this process is refused as well, and the refusal
    // leaves the held mutex alone.
    auto second = InstanceGuard::acquire_in("C:\\ignored");
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
    held = std::move(*first);
  }
  Probe other;
  expect_refused(other);

  held.reset();
  Probe after;
  ASSERT_TRUE(after.started());
  EXPECT_EQ(after.first_line(), "held\n");
  after.close_input();
  EXPECT_EQ(after.status(), 0u);
}

}  // namespace
