// The check, the download and the two update tasks against the loopback
// update server, with an installer system that records instead of running:
// the flow where the own task installs at once and the installer is only
// started (the installer started through pkexec is in install_helper_test).
#include <gtest/gtest.h>
#include <pthread.h>

#include <nlohmann/json.hpp>

#include "https_server_fake.h"
#include "recording_console.h"
#include "transcription_fake.h"
#include "update_server_fake.h"
#include "update_test_support.h"

namespace voxtari::updater {
namespace {

using namespace std::chrono_literals;
using testing::kDebian;
using testing::MainQueue;

// Records the installers that would have been started and the ends of the
// process that would have followed.
class InstallRecorder {
 public:
  // The returned callbacks hold a plain pointer to this recorder, so it must outlive every thread
  // that may still call them. Only the launch and the process end are replaced: the command itself
  // comes from the real passive_install_command, which lets a test check the exact argument list.
  InstallerSystem system(const std::filesystem::path& temp) {
    return {
        .temp_parent = temp,
        .asks_before_installing = false,
        .install_command = platform::passive_install_command,
        .run_installer =
            [this](const std::vector<std::string>& command, const platform::HeldInstaller&) {
              // The installer may be started from a background thread while the test thread reads
              // the records, so every write here and every getter takes the same mutex.
              std::lock_guard lock(mutex_);
              started_.push_back(command);
              // Linux limits a thread name to 16 bytes with its terminating zero, so this buffer
              // holds any name in full; "updates" needs 8.
              char name[16] = {};
              pthread_getname_np(pthread_self(), name, sizeof name);
              started_on_ = name;
              // The command carries only paths, so the package and its signature are read during
              // this call, while the updater still has them on disk. The package is the last
              // argument, and the signature is looked up at the same path with ".minisig" added.
              installed_bytes_ = testing::read_file(command.back());
              signature_file_ = testing::read_file(command.back() + ".minisig");
              return Result<void>{};
            },
        .restart = {},
        .end_process =
            [this] {
              // Notified under the lock: a waiter may destroy the recorder as
              // soon as it sees the count.
              std::lock_guard lock(mutex_);
              ++ended_;
              changed_.notify_all();
            },
    };
  }
  std::vector<std::vector<std::string>> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::string installed_bytes() const {
    std::lock_guard lock(mutex_);
    return installed_bytes_;
  }
  std::string signature_file() const {
    std::lock_guard lock(mutex_);
    return signature_file_;
  }
  std::string started_on() const {
    std::lock_guard lock(mutex_);
    return started_on_;
  }
  int ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  // The count is tested before the first sleep, so an end that came before this call is not
  // missed. It gives false once the timeout has passed without an end, and the tests that expect
  // no install rely on that.
  bool wait_for_end(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_ > 0; });
  }

 private:
  // Mutable, because the const getters and wait_for_end must lock and wait too.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::vector<std::string>> started_;
  std::string installed_bytes_;
  std::string signature_file_;
  std::string started_on_;  // the name of the thread that started it
  int ended_ = 0;
};

// Each test gets its own server, console, recorder and temporary folder, so requests and records
// never carry over between tests. Within one test they do add up, which is why some loops below
// make a fresh console or recorder for each pass.
class UpdateFlow : public ::testing::Test {
 protected:
  // One key pair serves the whole suite. Tests may sign with it freely, since settings() hands out
  // the matching public key.
  static void SetUpTestSuite() { keys_ = new fakes::MinisignKeys(); }
  static void TearDownTestSuite() { delete keys_; }
  void TearDown() override { std::filesystem::remove_all(temp_); }

  // The baseline for the tests: a program at 1.5.3 that trusts the suite's key. The platform key
  // must equal the one offer() writes into the manifest, or the check ends with a platform error
  // before any download.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = server_.manifest_url();
    s.public_key = keys_->public_key();
    s.current_version = "1.5.3";
    s.platform_key = "linux-x86_64";
    s.user_agent = "voxtari-updater/1.5.3";
    s.manifest_limits.connect_timeout = 5s;
    s.download_limits.connect_timeout = 5s;
    return s;
  }

  // Offers `version` with `file` at /download/voxtari.deb, signed as given.
  void offer(const std::string& version, const std::string& file, const std::string& signature) {
    server_.serve("/download/voxtari.deb", 200, file);
    // The braces decide the JSON type: a list of pairs that each begin with a string becomes an
    // object. The doubled braces around the single platform keep "platforms" an object; with one
    // pair fewer it would become an array of a string and an object.
    server_.serve_manifest(
        200,
        nlohmann::json{
            {"version", version},
            {"notes", "Faster start"},
            {"pub_date", "2024-05-01T12:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server_.base_url() + "/download/voxtari.deb"}, {"signature", signature}}}}}}
            .dump());
  }
  void offer(const std::string& version) { offer(version, kDebian, keys_->sign(kDebian)); }

  // Runs the task to its end on the calling thread. The result is everything the shared console
  // has gathered so far in this test, not just the lines of this run.
  std::vector<std::string> run_task() {
    run_update_task(settings(), recorder_.system(temp_), console_);
    return console_.err_lines();
  }
  // Searches the server's whole request log, so false means that no run so far in this test has
  // asked for the package.
  bool downloaded() const {
    for (const auto& request : server_.requests())
      if (request.path == "/download/voxtari.deb") return true;
    return false;
  }
  // Checks three separate traces: no installer was started, the program was not told to end, and
  // no folder or file is left under the temporary parent.
  void expect_nothing_installed() const {
    EXPECT_TRUE(recorder_.started().empty());
    EXPECT_EQ(recorder_.ended(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(temp_));
  }

  static inline fakes::MinisignKeys* keys_ = nullptr;
  fakes::UpdateServerFake server_;
  fakes::RecordingConsole console_;
  InstallRecorder recorder_;
  std::filesystem::path temp_ = fakes::make_temp_folder("voxtari-update-test");
};

TEST_F(UpdateFlow, ANewerSignedReleaseIsDownloadedInstalledAndEndsTheProgram) {
  // A pre-release of a higher version is still newer than the installed one: 1.5.4-beta.1 ranks
  // below 1.5.4 but above 1.5.3.
  for (const char* version : {"1.5.4", "1.5.4-beta.1"}) {
    const std::string signature = keys_->sign(kDebian);
    offer(version, kDebian, signature);
    // A recorder of its own for each version, so that exactly one start and one end can be
    // expected in each pass.
    InstallRecorder recorder;
    run_update_task(settings(), recorder.system(temp_), console_);
    EXPECT_TRUE(console_.lines().empty()) << version << ": " << console_.err_lines().front();
    ASSERT_EQ(recorder.started().size(), 1u) << version;
    const auto command = recorder.started().front();
    ASSERT_EQ(command.size(), 3u);
    EXPECT_EQ(command[0], "/usr/bin/pkexec");
    EXPECT_EQ(command[1], "/usr/libexec/voxtari/voxtari-update-helper");
    EXPECT_TRUE(command.back().starts_with(temp_.string() + "/voxtari-update-")) << command.back();
    EXPECT_TRUE(command.back().ends_with("/voxtari-update.deb"));
    EXPECT_EQ(recorder.installed_bytes(), kDebian);
    // The signature travels beside the package, as minisign writes it.
    EXPECT_TRUE(recorder.signature_file().starts_with("untrusted comment: "));
    // The manifest carries the signature file as Base64, so encoding the written file again must
    // give the manifest's text back byte for byte.
    EXPECT_EQ(fakes::base64(recorder.signature_file()), signature);
    EXPECT_EQ(recorder.ended(), 1);
  }
  const auto requests = server_.requests();
  // Two versions with two requests each, the manifest and then the package, make 4. A second fetch
  // of the manifest before the download would show up here.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/releases/latest.json");
  EXPECT_EQ(requests[0].accept, "application/json");
  EXPECT_EQ(requests[0].user_agent, "voxtari-updater/1.5.3");
  EXPECT_EQ(requests[1].path, "/download/voxtari.deb");
  EXPECT_EQ(requests[1].accept, "application/octet-stream");
  EXPECT_EQ(requests[1].user_agent, "voxtari-updater/1.5.3");
}

TEST_F(UpdateFlow, EqualAndOlderReleasesAreNoUpdateAndWriteNothing) {
  // Equal, older by patch, a pre-release of the installed version, and older by minor.
  // 1.5.3-beta.1 ranks below 1.5.3, so it must not be offered to a program that already has the
  // final release.
  for (const char* version : {"1.5.3", "1.5.2", "1.5.3-beta.1", "0.9.0"}) {
    offer(version);
    // The check is called directly first, to show that no update is a success with `available`
    // false and not an error. The task after it must therefore write no line.
    auto update = check_for_update(settings());
    ASSERT_TRUE(update) << update.error();
    EXPECT_FALSE(update->available) << version;
    EXPECT_TRUE(run_task().empty()) << version;
  }
  EXPECT_FALSE(downloaded());
  expect_nothing_installed();
}

TEST_F(UpdateFlow, CheckFailuresAreWrittenWithTheirPrefix) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  // A 204 reply is reported as a failure with its own text, unlike a manifest with an equal
  // version, which stays silent. The 500 reply carries a manifest with the newer version 9.9.9, so
  // the case fails if the body is used in spite of the status.
  const Case cases[] = {
      {"204", [&] { server_.serve_manifest(204, ""); },
       "Failed to check for updates: No updates available"},
      {"500", [&] { server_.serve_manifest(500, "{\"version\":\"9.9.9\"}"); },
       "Failed to check for updates: Could not fetch a valid release JSON from the remote"},
      {"404", [&] { server_.serve("/releases/latest.json", 404, "", "text/plain"); },
       "Failed to check for updates: Could not fetch a valid release JSON from the remote"},
      {"not JSON", [&] { server_.serve_manifest(200, "<html>"); },
       "Failed to check for updates: JSON error: "},
      {"platform missing",
       [&] {
         // The version is newer and the Windows entry has both of its fields, so the absent
         // linux-x86_64 entry is what this case turns on.
         server_.serve_manifest(
             200,
             R"({"version":"1.5.4","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"c2ln"}}})");
       },
       "Failed to check for updates: the platform `linux-x86_64` was not found on the response "
       "`platforms` object"},
  };
  for (const Case& c : cases) {
    fakes::RecordingConsole console;
    c.arrange();
    run_update_task(settings(), recorder_.system(temp_), console);
    ASSERT_EQ(console.lines().size(), 1u) << c.name;
    EXPECT_TRUE(console.lines()[0].error);
    // Only the beginning is compared, because the JSON error goes on with the parser's own detail.
    EXPECT_TRUE(console.lines()[0].text.starts_with(c.expected))
        << c.name << ": " << console.lines()[0].text;
  }
  expect_nothing_installed();
}

TEST_F(UpdateFlow, AnUnreachableServerIsAFetchFailure) {
  UpdaterSettings s = settings();
  // Nothing listens at this address, so the connection itself fails. The user gets the same text
  // as for a bad status.
  s.endpoint = fakes::closed_port_url();
  run_update_task(s, recorder_.system(temp_), console_);
  EXPECT_EQ(
      console_.err_lines(),
      std::vector<std::string>{
          "Failed to check for updates: Could not fetch a valid release JSON from the remote"});
  expect_nothing_installed();
}

TEST_F(UpdateFlow, DownloadAndSignatureFailuresInstallNothing) {
  fakes::MinisignKeys other_keys;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  // The first two rows reach the same error from opposite sides: a signature made for other bytes,
  // and bytes changed after signing. In the row with the old version number the signature does
  // match the file, and only the version in its comment, 1.4.0 against the offered 1.5.4, stops
  // the install.
  const Case cases[] = {
      {"wrong signature", [&] { offer("1.5.4", kDebian, keys_->sign("another file")); },
       "Failed to download and install update: Verify signature error: the signature does not "
       "match the downloaded file"},
      {"tampered download", [&] { offer("1.5.4", kDebian + "tampered", keys_->sign(kDebian)); },
       "Failed to download and install update: Verify signature error: the signature does not "
       "match the downloaded file"},
      {"another key", [&] { offer("1.5.4", kDebian, other_keys.sign(kDebian)); },
       "Failed to download and install update: Verify signature error: the signature was made "
       "with key "},
      {"not Base64", [&] { offer("1.5.4", kDebian, "not a signature"); },
       "Failed to download and install update: Signature decoding error: the signature must be "
       "the Base64 text of a minisign signature file"},
      {"an old release under a new number",
       [&] { offer("1.5.4", kDebian, keys_->sign(kDebian, "timestamp:1\tversion:1.4.0")); },
       "Failed to download and install update: Verify signature error: the signature is for "
       "version 1.4.0, but the release manifest offers version 1.5.4"},
      {"download 404",
       [&] {
         // The order matters: offer() itself serves the package with status 200, so the 404 has to
         // be set after it.
         offer("1.5.4");
         server_.serve("/download/voxtari.deb", 404, "gone");
       },
       "Failed to download and install update: Download request failed with status: 404"},
      {"unknown bytes",
       [&] {
         // The script is signed correctly, so it passes the signature check and is refused only
         // when its bytes are recognised as no known installer.
         const std::string script = "#!/bin/sh\necho hi\n";
         offer("1.5.4", script, keys_->sign(script));
       },
       "Failed to download and install update: invalid updater binary format"},
  };
  for (const Case& c : cases) {
    fakes::RecordingConsole console;
    c.arrange();
    run_update_task(settings(), recorder_.system(temp_), console);
    ASSERT_EQ(console.err_lines().size(), 1u) << c.name;
    EXPECT_TRUE(console.err_lines()[0].starts_with(c.expected))
        << c.name << ": " << console.err_lines()[0];
    EXPECT_TRUE(recorder_.started().empty()) << c.name;
    // Nothing is written before the signature is good, and what was written
    // after it (unknown bytes) is gone again.
    EXPECT_TRUE(std::filesystem::is_empty(temp_)) << c.name;
  }
}

TEST_F(UpdateFlow, ADownloadOverItsCapOrRedirectedOffHttpsFailsAndLeavesNothing) {
  fakes::HttpsServerFake tls;
  // The manifest will name an https address whose server sends the client on to the plain http
  // one. The test's own certificate authority is set below, so that the TLS connection succeeds
  // and the redirect is what gets refused.
  tls.redirect("/download/voxtari.deb", server_.base_url() + "/download/voxtari.deb");
  UpdaterSettings s = settings();
  s.ca_file = tls.ca_file();
  // The large file has 5000 bytes against this cap of 1000, so the download has to fail on its
  // length.
  s.download_limits.max_body_bytes = 1000;
  const std::string large(5000, 'x');
  server_.serve("/download/large", 200, large);
  server_.serve("/download/voxtari.deb", 200, kDebian);
  struct Case {
    const char* name;
    std::string url;
    const std::string& file;
    std::string expected;
  };
  const Case cases[] = {
      {"over the cap", server_.base_url() + "/download/large", large,
       "Failed to download and install update: Network error: the reply is longer than 1000 "
       "bytes"},
      {"https to http", tls.url("/download/voxtari.deb"), kDebian,
       "Failed to download and install update: Network error: Unsupported protocol"},
  };
  for (const Case& c : cases) {
    // This manifest has its address and signature at the top level, without a "platforms" object;
    // the updater takes that form too. Each file is signed correctly, so a bad signature cannot be
    // the cause of the failure.
    server_.serve_manifest(
        200,
        nlohmann::json{{"version", "1.5.4"}, {"url", c.url}, {"signature", keys_->sign(c.file)}}
            .dump());
    fakes::RecordingConsole console;
    run_update_task(s, recorder_.system(temp_), console);
    ASSERT_EQ(console.err_lines().size(), 1u) << c.name;
    EXPECT_TRUE(console.err_lines()[0].starts_with(c.expected))
        << c.name << ": " << console.err_lines()[0];
    EXPECT_TRUE(std::filesystem::is_empty(temp_)) << c.name;
  }
  // The plain server does have the package at that path, so an absent request shows that the
  // redirect was refused before it was followed. The capped case asks for /download/large, which
  // this check does not count.
  EXPECT_FALSE(downloaded());
  EXPECT_TRUE(recorder_.started().empty());
}

TEST_F(UpdateFlow, ASignatureThatNamesTheOfferedVersionOrNoneIsAccepted) {
  // A version in the signature's comment has to agree with the offered one, here 1.5.4 with 1.5.4.
  // An empty comment names no version, so there is nothing to compare and the release is accepted.
  for (const char* comment : {"timestamp:1\tfile:voxtari.deb\tversion:1.5.4", ""}) {
    offer("1.5.4", kDebian, keys_->sign(kDebian, comment, /*legacy=*/true));
    InstallRecorder recorder;
    run_update_task(settings(), recorder.system(temp_), console_);
    EXPECT_TRUE(console_.err_lines().empty()) << console_.err_lines().front();
    EXPECT_EQ(recorder.started().size(), 1u);
  }
}

TEST_F(UpdateFlow, TheBuiltInCheckAsksOnTheMainThreadAndInstallsOnYes) {
  offer("1.5.4");
  MainQueue main_queue;
  const auto main_thread = std::this_thread::get_id();
  std::optional<UpdatePrompt> asked;
  std::thread::id asked_on;
  // The callback only stores what it was given and answers yes; the expectations follow once the
  // queue has run it. Keeping the thread's id shows where the question was asked.
  run_builtin_check(settings(), recorder_.system(temp_), "Voxtari", main_queue.poster(),
                    [&](const UpdatePrompt& prompt, std::function<void(bool)> answer) {
                      asked = prompt;
                      asked_on = std::this_thread::get_id();
                      answer(true);
                    });
  // The check itself ran here; the question waits for the main thread.
  EXPECT_FALSE(asked);
  // Runs the posted work on this thread until the question has been put, or gives up after 10
  // seconds.
  ASSERT_TRUE(main_queue.run_until([&] { return asked.has_value(); }, 10s));
  EXPECT_EQ(asked_on, main_thread);
  EXPECT_EQ(asked->title, "A new version of Voxtari is available! ");
  EXPECT_EQ(asked->text,
            "Voxtari 1.5.4 is now available -- you have 1.5.3.\n\nWould you like to install it "
            "now?\n\nRelease Notes:\nFaster start");
  // The install need not be finished when the answer returns, so the records are read only after
  // the end of the program has been counted.
  ASSERT_TRUE(recorder_.wait_for_end(20s));
  EXPECT_EQ(recorder_.started().size(), 1u);
  EXPECT_EQ(recorder_.installed_bytes(), kDebian);
}

TEST_F(UpdateFlow, TheBuiltInCheckShowsNothingWithoutAnUpdateAndDoesNothingOnNo) {
  MainQueue main_queue;
  int asked = 0;
  auto ask = [&](const UpdatePrompt&, std::function<void(bool)> answer) {
    ++asked;
    answer(false);
  };
  // No update and a server failure are treated alike by this check: neither brings up a question.
  // The task in the tests above writes an error line for both.
  for (int status : {204, 500}) {
    server_.serve_manifest(status, "");
    run_builtin_check(settings(), recorder_.system(temp_), "Voxtari", main_queue.poster(), ask);
  }
  offer("1.5.3");
  run_builtin_check(settings(), recorder_.system(temp_), "Voxtari", main_queue.poster(), ask);
  // The condition never holds, so the queue is worked for the full 200 ms and the result is false.
  // A question posted by one of the three checks above would run in that time and be counted.
  EXPECT_FALSE(main_queue.run_until([] { return false; }, 200ms));
  EXPECT_EQ(asked, 0);

  // The same callback is asked once a newer version is offered, which shows that the silence above
  // came from the replies and not from the setup.
  offer("1.5.4");
  run_builtin_check(settings(), recorder_.system(temp_), "Voxtari", main_queue.poster(), ask);
  ASSERT_TRUE(main_queue.run_until([&] { return asked == 1; }, 10s));
  // Waits half a second for an end that must not come. The package was not requested either, so
  // the download starts only after a yes.
  EXPECT_FALSE(recorder_.wait_for_end(500ms));
  EXPECT_FALSE(downloaded());
  EXPECT_TRUE(console_.lines().empty());
}

TEST_F(UpdateFlow, WithoutAPublicKeyTheChecksAreSkippedWithOneLine) {
  UpdaterSettings s = settings();
  s.public_key.clear();
  MainQueue main_queue;
  // The line is already there when this call returns, and it appears once though two checks are
  // skipped. The empty request log shows that not even the manifest was fetched.
  start_update_checks(
      s, recorder_.system(temp_), "Voxtari", main_queue.poster(),
      [](const UpdatePrompt&, std::function<void(bool)>) {}, console_);
  EXPECT_EQ(console_.err_lines(),
            std::vector<std::string>{"Update check skipped: this build has no update public key"});
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateFlow, BothChecksRunOffTheCallingThreadAndTheOwnTaskInstallsDespiteNo) {
  offer("1.5.4");
  // The threads may outlive this test by a moment; what they use must too.
  static fakes::RecordingConsole console;
  auto recorder = std::make_shared<InstallRecorder>();
  MainQueue main_queue;
  std::atomic<int> asked = 0;
  start_update_checks(
      settings(), recorder->system(temp_), "Voxtari", main_queue.poster(),
      [&asked](const UpdatePrompt&, std::function<void(bool)> answer) {
        ++asked;
        answer(false);
      },
      console);
  // The question reaches its callback only while this thread works the queue. The answer is no, so
  // the install awaited next can only come from the own task.
  ASSERT_TRUE(main_queue.run_until([&] { return asked == 1; }, 20s));
  ASSERT_TRUE(recorder->wait_for_end(20s));
  // Both checks found the same release, yet only one install may follow: the one from the own
  // task.
  EXPECT_EQ(recorder->started().size(), 1u);
  // The recorded thread name shows that the installer was started from the background thread and
  // not from the one that called start_update_checks.
  EXPECT_EQ(recorder->started_on(), "updates");
  EXPECT_TRUE(console.err_lines().empty());
}

}  // namespace
}  // namespace voxtari::updater
