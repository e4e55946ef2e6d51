// Starting an installer for real: a fake one, copied into a folder whose name
// needs quoting, records the arguments it received.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/update_installer.h"
#include "platform/windows/wide_text.h"
#include "tamper_attempts.h"

namespace {

using namespace voxtari::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The folder of the running test program, where the fake installer is expected to lie beside it.
fs::path own_folder() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, length)).parent_path();
}

std::string utf8(const fs::path& path) {
  return windows::to_utf8(path.native()).value();
}

// Gives each test a folder with a copy of the fake in it and takes it away afterwards. The
// folder's name has blanks, parentheses and characters beyond ASCII, so each start has to quote
// and encode its path correctly. The process number keeps test programs running side by side
// apart.
class InstallerStart : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              (L"voxtari 更新 " + std::to_wstring(::GetCurrentProcessId()) + L" (test)");
    fs::create_directories(folder_);
    installer_ = folder_ / L"Voxtari 1.5.4 setup.exe";
    fs::copy_file(own_folder() / L"voxtari_windows_fake_installer.exe", installer_,
                  fs::copy_options::overwrite_existing);
    record_ = folder_ / L"received.txt";
    // Programs started from here inherit the environment, which is how the fake learns where to
    // write.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VOXTARI_FAKE_INSTALLER_RECORD", record_.c_str()));
  }
  void TearDown() override {
    std::error_code ignored;
    // The error code keeps a file that is still in use from making the clean-up throw.
    fs::remove_all(folder_, ignored);
  }

  // The arguments the fake received, once it has written them.
  std::vector<std::string> received() const {
    // Polls for the record, for a minute at most. The fake moves it into place complete, so a file
    // that exists can be read at once. If none appears the list is empty, and the caller's check
    // of the count fails.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(record_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    std::vector<std::string> lines;
    {
      // In a block of its own so that the file is closed before it is removed.
      std::ifstream in(record_, std::ios::binary);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::error_code ignored;
    // Removed so that a second start in the same test waits for its own record and does not read
    // the old one.
    fs::remove(record_, ignored);
    return lines;
  }

  fs::path folder_, installer_, record_;
};

TEST_F(InstallerStart, AProgramInstallerGetsThePassiveArguments) {
  auto command = passive_install_command(InstallerKind::installer_program, installer_);
  ASSERT_TRUE(command) << command.error();
  ASSERT_TRUE(run_installer(*command)) << "started";
  const auto got = received();
  // The program's own name, which the fake records first, and the three arguments.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(fs::path(windows::to_utf16(got[0]).value()).filename(), installer_.filename());
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
            (std::vector<std::string>{"/P", "/R", "/NS"}));
}

// The real msiexec needs a real package; the fake in its place shows that
// the package's list arrives as it was built.
TEST_F(InstallerStart, ThePackagesArgumentsArriveAsBuilt) {
  // This file is never created: only its path travels, as an argument.
  const fs::path package = folder_ / L"Voxtari 1.5.4 パッケージ.msi";
  auto command = passive_install_command(InstallerKind::msi_package, package);
  ASSERT_TRUE(command) << command.error();
  (*command)[0] = utf8(installer_);
  ASSERT_TRUE(run_installer(*command));
  const auto got = received();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
            (std::vector<std::string>{"/i", utf8(package), "/passive", "/promptrestart",
                                      "AUTOLAUNCHAPP=True"}));
}

TEST_F(InstallerStart, AwkwardArgumentsArriveIntactThroughBothStarts) {
  // Cases that break simple quoting. "C:\dir with blank\" needs quotes, and its last backslash
  // would escape the closing one unless it is doubled; the empty argument vanishes without quotes.
  // None holds a line break, since the record has one argument per line.
  const std::vector<std::string> extra = {
      "", "a b", "say \"hi\"", "trail\\", "C:\\dir with blank\\", "日本語 テキスト", "a\\\\\"b"};
  std::vector<std::string> command = {utf8(installer_)};
  command.insert(command.end(), extra.begin(), extra.end());

  ASSERT_TRUE(run_installer(command));
  auto got = received();
  ASSERT_EQ(got.size(), command.size());
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), extra);

  ASSERT_TRUE(start_program(command));
  got = received();
  ASSERT_EQ(got.size(), command.size());
  EXPECT_EQ(got[0], command[0]);  // named exactly as given: the program-name rule
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), extra);
}

// Reads to the end in pieces of 4096 bytes. A failed read also ends it, with what came before, so
// the caller's comparison fails on the shorter text.
std::string read_held(HeldInstaller& held) {
  std::string bytes;
  std::array<std::byte, 4096> piece;
  for (;;) {
    auto count = held.read(piece);
    if (!count || *count == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(piece.data()), *count);
  }
}

// Shares everything itself, so it is refused as long as any other handle to the file denies
// writing. It opens only an existing file and changes nothing in it.
bool opens_for_writing(const fs::path& file) {
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(handle);
  return true;
}

TEST_F(InstallerStart, AHeldInstallerStaysAsItWasCheckedUntilItsInstallerHasEnded) {
  // Read before the hold is taken, so that what the hold reads can be compared with the file as it
  // was.
  const std::string bytes = [&] {
    std::ifstream in(installer_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  {
    // Somebody else writing to it: it cannot be held.
    HANDLE writer = ::CreateFileW(installer_.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(HeldInstaller::hold(installer_));
    ::CloseHandle(writer);
  }
  auto held = HeldInstaller::hold(installer_);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(read_held(*held), bytes);
  EXPECT_EQ(tampering_that_worked(installer_), std::vector<std::string>{});

  // A program started without elevation (as the Windows Installer is) keeps
  // the hold while it runs, after ours has ended.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VOXTARI_FAKE_INSTALLER_LINGER_MS", L"8000"));
  auto command = passive_install_command(InstallerKind::installer_program, installer_);
  ASSERT_TRUE(command) << command.error();
  // The hold is passed along with the command, so that it can outlast our own.
  const auto started = run_installer(*command, &*held);
  ::SetEnvironmentVariableW(L"VOXTARI_FAKE_INSTALLER_LINGER_MS", nullptr);
  ASSERT_TRUE(started) << started.error();
  // The fake writes its record before it lingers, so from here it is known to be running, with
  // most of its 8 seconds left for the checks below.
  ASSERT_EQ(received().size(), 4u);
  // Assigning a failure destroys the held installer and with it our hold. If the file still
  // resists after this, the started program is what keeps it.
  held = voxtari::failure("let go");
  EXPECT_EQ(tampering_that_worked(installer_), std::vector<std::string>{});
  // Once the installer has ended, the file is free again.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Waits for the fake to finish lingering, with a limit so that a hold that is never released
  // fails the test and does not hang it.
  while (!opens_for_writing(installer_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(opens_for_writing(installer_));
}

TEST_F(InstallerStart, AMissingInstallerIsTheSystemsErrorAndNothingRuns) {
  const std::string missing = utf8(folder_ / L"gone.exe");
  // Both ways of starting must report alike: the program's path, then the system's message with
  // its number, 2 being Windows' code for a file that is not found.
  for (const auto& outcome : {run_installer({missing, "/P"}), start_program({missing, "/P"})}) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().rfind(missing + ": ", 0), 0u) << outcome.error();
    EXPECT_NE(outcome.error().find("(os error 2)"), std::string::npos) << outcome.error();
  }
  // An empty list names no program, so both refuse it as an ordinary failure.
  EXPECT_FALSE(run_installer({}));
  EXPECT_FALSE(start_program({}));
}

}  // namespace
