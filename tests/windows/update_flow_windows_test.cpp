// The program's own update task on Windows against the loopback update
// server: the manifest's windows-x86_64 entry, the signed download (a ZIP
// archive with the installer, or the installer program itself), and the
// installer really started through the system shell in passive mode; only
// the end of the process is recorded instead of done.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/update_installer.h"
#include "platform/windows/wide_text.h"
#include "recording_console.h"
#include "tamper_attempts.h"
#include "update_server_fake.h"
#include "updater/update_tasks.h"
#include "zip_maker.h"

namespace voxtari::updater {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Binary mode keeps every byte, since the result is signed, served and compared. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The helper programs are looked for beside the test program, so the tests do not depend on the
// working directory.
fs::path own_folder() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, length)).parent_path();
}

// A test publishes a release with offer(), runs the real task with run_task() and reads with
// received() what the started installer was given. The keys are shared by the suite; the server,
// folder and counter are new for each test, but the record's path is the same for all tests of one
// process.
class WindowsUpdateFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = new fakes::MinisignKeys(); }
  static void TearDownTestSuite() { delete keys_; }
  void SetUp() override {
    // The fake installer's real bytes are what the server offers, so a download that passes the
    // checks can truly be started. A missing file would read as empty and stop at the next line.
    installer_bytes_ = read_file(own_folder() / L"voxtari_windows_fake_installer.exe");
    ASSERT_TRUE(installer_bytes_.starts_with("MZ"));
    // A started program inherits this environment, which is how the fake installer learns where to
    // write its arguments.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VOXTARI_FAKE_INSTALLER_RECORD", record_.c_str()));
  }
  void TearDown() override {
    // The started installer may still hold its own file for a moment.
    for (int i = 0; i < 100; ++i) {
      // Windows refuses to delete the file of a running program. A hundred tries 50 ms apart allow
      // about five seconds; after that the folder is left behind without failing the test.
      std::error_code error;
      fs::remove_all(temp_, error);
      if (!error) break;
      std::this_thread::sleep_for(50ms);
    }
    // The next test of this process uses the same path, and its received() would take an old
    // record for its own.
    std::error_code ignored;
    fs::remove(record_, ignored);
  }

  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = server_.manifest_url();
    s.public_key = keys_->public_key();
    // One patch below the 1.5.4 that offer() publishes, so the manifest describes an update.
    s.current_version = "1.5.3";
    s.platform_key = std::string(platform::update_platform_key());
    s.user_agent = "voxtari-updater/1.5.3";
    s.manifest_limits.connect_timeout = 5s;
    s.download_limits.connect_timeout = 5s;
    return s;
  }

  // This system's installer start and command, `before_start` called just
  // before the start; the end of the process is counted instead.
  InstallerSystem system(std::function<void(const std::vector<std::string>&)> before_start = {}) {
    // The functions go into the task by value, but the last one captures `this`: the result must
    // not outlive the fixture.
    return {
        .temp_parent = temp_,
        .asks_before_installing = platform::update_waits_for_installer(),
        .install_command = platform::passive_install_command,
        .run_installer =
            [before_start](const std::vector<std::string>& command,
                           const platform::HeldInstaller& held) {
              // The hook gets the final command while `held` still exists, so what it tries meets
              // the same hold as at the real start.
              if (before_start) before_start(command);
              return platform::run_installer(command, &held);
            },
        .restart = {},
        .end_process = [this] { ++ended_; },
    };
  }

  // The Linux entry is a decoy: "x" is no signature, so a task that picked the wrong platform
  // could not succeed. `signature` is the caller's to choose, which lets the failure cases pair a
  // file with one that does not fit.
  void offer(const std::string& path, const std::string& file, const std::string& signature) {
    server_.serve(path, 200, file);
    server_.serve_manifest(
        200,
        nlohmann::json{
            {"version", "1.5.4"},
            {"notes", "Faster start"},
            {"platforms",
             {{"linux-x86_64", {{"url", "http://127.0.0.1:1/no"}, {"signature", "x"}}},
              {"windows-x86_64", {{"url", server_.base_url() + path}, {"signature", signature}}}}}}
            .dump());
  }

  // The arguments the started installer received, once it has written them.
  std::vector<std::string> received() const {
    // The installer is a process of its own and may write its record after the task has returned,
    // hence the polling. If no record appears within a minute the list is empty, and the caller's
    // check for four lines fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(record_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    std::vector<std::string> lines;
    std::ifstream in(record_, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Gives back the task's error lines: none after a successful start, exactly one for each failure
  // tested below.
  std::vector<std::string> run_task(
      std::function<void(const std::vector<std::string>&)> before_start = {}) {
    fakes::RecordingConsole console;
    run_update_task(settings(), system(std::move(before_start)), console);
    return console.err_lines();
  }

  static inline fakes::MinisignKeys* keys_ = nullptr;
  fakes::UpdateServerFake server_;
  // A user folder in Japanese: the paths must stay wide all the way to the
  // installer's start.
  fs::path temp_ = [] {
    // The process id keeps test programs that run at the same time out of each other's folders.
    const fs::path folder =
        fs::temp_directory_path() / (L"voxtari 更新 " + std::to_wstring(::GetCurrentProcessId()));
    fs::create_directories(folder);
    return folder;
  }();
  // Beside temp_ and not inside it, so that temp_ can be checked for being empty.
  fs::path record_ = fs::temp_directory_path() /
                     (L"voxtari-installer-record-" + std::to_wstring(::GetCurrentProcessId()));
  std::string installer_bytes_;
  std::atomic<int> ended_{0};
};

TEST_F(WindowsUpdateFlow, AZippedInstallerIsVerifiedUnpackedAndStartedPassively) {
  // The readme comes first, so the installer has to be found by what it is and not by its place in
  // the archive.
  const std::string zip = testing::make_zip(
      temp_, {{"readme.txt", "Voxtari 1.5.4"}, {"Voxtari_1.5.4_x64-setup.exe", installer_bytes_}});
  offer("/download/Voxtari_1.5.4_x64-setup.zip", zip, keys_->sign(zip, "version:1.5.4"));
  EXPECT_TRUE(run_task().empty());
  const auto got = received();
  ASSERT_EQ(got.size(), 4u);
  // The record holds UTF-8, which is converted explicitly because a path made from a narrow string
  // would be read in the system's code page. Only the file name is fixed here; the folder is the
  // task's choice.
  EXPECT_EQ(fs::path(platform::windows::to_utf16(got[0]).value()).filename(),
            L"Voxtari_1.5.4_x64-setup.exe");
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
            (std::vector<std::string>{"/P", "/R", "/NS"}));
  EXPECT_EQ(ended_, 1);

  // Exactly two requests, in this order: the manifest, then the archive it names.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/releases/latest.json");
  EXPECT_EQ(requests[0].accept, "application/json");
  EXPECT_EQ(requests[0].user_agent, "voxtari-updater/1.5.3");
  EXPECT_EQ(requests[1].path, "/download/Voxtari_1.5.4_x64-setup.zip");
  EXPECT_EQ(requests[1].accept, "application/octet-stream");
  EXPECT_EQ(requests[1].user_agent, "voxtari-updater/1.5.3");
}

TEST_F(WindowsUpdateFlow, AProgramDownloadIsItselfTheInstaller) {
  offer("/download/setup.exe", installer_bytes_, keys_->sign(installer_bytes_));
  EXPECT_TRUE(run_task().empty());
  const auto got = received();
  ASSERT_EQ(got.size(), 4u);
  // The name in the URL, setup.exe, is not kept: a bare program is started under the updater's own
  // file name.
  EXPECT_EQ(fs::path(platform::windows::to_utf16(got[0]).value()).filename(),
            L"voxtari-update.exe");
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
            (std::vector<std::string>{"/P", "/R", "/NS"}));
  EXPECT_EQ(ended_, 1);
}

// Between the check and the start (where the administrator's consent would
// be asked for) another process of the user's tries to change the
// installer; the installer started is the one checked.
TEST_F(WindowsUpdateFlow, NoOtherProcessCanChangeTheInstallerBetweenItsCheckAndItsStart) {
  const std::string zip =
      testing::make_zip(temp_, {{"Voxtari_1.5.4_x64-setup.exe", installer_bytes_}});
  struct Case {
    const char* name;
    std::string path, file;
  };
  const Case cases[] = {{"a zipped installer", "/download/setup.zip", zip},
                        {"a program", "/download/setup.exe", installer_bytes_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.path, c.file, keys_->sign(c.file));
    // Not empty at first, so the comparison below also fails when the hook was never called.
    std::vector<std::string> tampered{"(not started)"};
    fs::path installer;
    EXPECT_TRUE(run_task([&](const std::vector<std::string>& command) {
                  // The path comes from the command itself, so the probe works on the very file
                  // about to be started.
                  installer = platform::windows::to_utf16(command[0]).value();
                  tampered = tampering_that_worked(installer);
                }).empty());
    EXPECT_EQ(tampered, std::vector<std::string>{});
    const auto got = received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
              (std::vector<std::string>{"/P", "/R", "/NS"}));
    // The file is still there after the task and holds the bytes that were signed.
    EXPECT_EQ(read_file(installer), installer_bytes_);
    // Both rounds use one record path: left in place, the first round's record would satisfy the
    // second received() at once.
    std::error_code ignored;
    fs::remove(record_, ignored);
  }
  // The counter runs on through the loop: one end of the process for each case.
  EXPECT_EQ(ended_, 2);
}

TEST_F(WindowsUpdateFlow, FailuresAreWrittenWithTheirPrefixAndInstallNothing) {
  const std::string zip =
      testing::make_zip(temp_, {{"Voxtari_1.5.4_x64-setup.exe", installer_bytes_}});
  // `arrange` is run only when its case's turn comes, because most cases set up the same download
  // path anew. `expected` is compared as a prefix.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  const Case cases[] = {
      {"204", [&] { server_.serve_manifest(204, ""); },
       "Failed to check for updates: No updates available"},
      {"tampered download", [&] { offer("/download/setup.zip", zip + "!", keys_->sign(zip)); },
       "Failed to download and install update: Verify signature error: the signature does not "
       "match the downloaded file"},
      {"another key",
       [&] {
         // The signature fits the archive, but settings() trusts the suite's key and not this one.
         // The expected text stops where the key would be named.
         fakes::MinisignKeys other;
         offer("/download/setup.zip", zip, other.sign(zip));
       },
       "Failed to download and install update: Verify signature error: the signature was made "
       "with key "},
      {"not found",
       [&] {
         // The second call replaces the file that offer() put at this path; the manifest stays
         // valid, so the failure falls on the download.
         offer("/download/setup.zip", zip, keys_->sign(zip));
         server_.serve("/download/setup.zip", 404, "", "text/plain");
       },
       "Failed to download and install update: Download request failed with status: 404"},
      {"no installer in the archive",
       [&] {
         // Properly signed, so the signature check passes and the refusal comes from looking for
         // an installer inside.
         const std::string readme = testing::make_zip(temp_, {{"readme.txt", "nothing"}});
         offer("/download/setup.zip", readme, keys_->sign(readme));
       },
       "Failed to download and install update: invalid updater binary format"},
  };
  for (const Case& c : cases) {
    c.arrange();
    const auto lines = run_task();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_TRUE(lines[0].starts_with(c.expected)) << c.name << ": " << lines[0];
  }
  // Looked at directly, since received() would wait its full minute for a record that must not
  // come.
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_EQ(ended_, 0);
  // No failed download or unpacked file may stay behind in any of the cases.
  EXPECT_TRUE(fs::is_empty(temp_));
}

}  // namespace
}  // namespace voxtari::updater
