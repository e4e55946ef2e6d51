// The root update helper, run without root with a key and a package manager
// of the test's, and the program's flow where only Yes installs: through a
// stand-in pkexec that records its arguments and runs that helper.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "recording_console.h"
#include "update_server_fake.h"
#include "update_test_support.h"

namespace voxtari::updater {
namespace {

using namespace std::chrono_literals;
using testing::kDebian;
using testing::read_file;

constexpr const char* kHelperPath = "/usr/libexec/voxtari/voxtari-update-helper";

void write_script(const std::filesystem::path& path, const std::string& body) {
  // The stream is a temporary, so the file is closed when this statement ends. Linux refuses to
  // execute a file that is still open for writing. Opening also truncates, so a second call
  // replaces the script.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Runs the helper as pkexec would have it run: its output and errors
// together, the end kept; `environment` added to the test's own (pkexec's
// PKEXEC_UID).
Result<platform::ProgramExit> run_helper(const std::vector<std::string>& words,
                                         std::vector<std::string> environment = {}) {
  const platform::ProgramRequest request{
      .arguments = words,
      .environment_use = platform::ProgramEnvironment::inherited_plus,
      .environment = std::move(environment),
      .output = platform::ProgramOutput::tail_together};
  auto ended = platform::run_program(request);
  if (!ended) return failure(platform::failure_text(request, ended.error()));
  return std::move(*ended);
}

// A final newline adds no empty entry: "install\n-y\n/p\n" gives three lines, and an empty text
// gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A folder of stand-ins: the package manager (records its arguments and the
// package it was given, then does what `apt_does` says) and the private
// parent in which the helper makes its folder.
class StandIns {
 public:
  explicit StandIns(const std::string& public_key) {
    std::ofstream(dir_ / "key.pub") << public_key;
    // Made here because the tests call is_empty() on it, which throws for a folder that does not
    // exist.
    std::filesystem::create_directory(root());
    set_package_manager("exit 0\n");
  }
  ~StandIns() { std::filesystem::remove_all(dir_); }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path root() const { return dir_ / "root"; }
  void set_package_manager(const std::string& then) {
    // The script writes its arguments one per line, then copies the file named by the third, the
    // package in `install -y <package>`. The bytes must be saved during the run because the
    // helper's folder is gone afterwards. `then` comes last so that both records exist even when
    // it exits with an error. The paths stand in single quotes, so the folder's name must not
    // contain one.
    write_script(dir_ / "apt-get", "printf '%s\\n' \"$@\" > '" + (dir_ / "apt-get.args").string() +
                                       "'\ncat \"$3\" > '" + (dir_ / "apt-get.package").string() +
                                       "'\n" + then);
  }
  // The record stays until forget(), so a test that runs the helper several times must call that
  // in between.
  bool package_manager_ran() const { return std::filesystem::exists(dir_ / "apt-get.args"); }
  std::vector<std::string> package_manager_arguments() const {
    return lines_of(read_file(dir_ / "apt-get.args"));
  }
  std::string package_manager_got() const { return read_file(dir_ / "apt-get.package"); }
  void forget() {
    // remove() on a missing file returns false and does not throw, so this also works before the
    // first run. Only the records go; the scripts keep their last content.
    std::filesystem::remove(dir_ / "apt-get.args");
    std::filesystem::remove(dir_ / "apt-get.package");
    std::filesystem::remove(dir_ / "pkexec.args");
  }

  // The helper's command line, for `package`, making its private folder in
  // `private_parent` (root() when empty).
  std::vector<std::string> helper(const std::string& package,
                                  const std::filesystem::path& private_parent = {}) const {
    return {VOXTARI_TEST_UPDATE_HELPER, (dir_ / "key.pub").string(),
            (private_parent.empty() ? root() : private_parent).string(),
            (dir_ / "apt-get").string(), package};
  }
  // A pkexec that records its arguments, runs `first`, then the helper on
  // the package it was given.
  std::filesystem::path pkexec(const std::string& first = "") const {
    std::string exec = "exec";
    const auto words = helper("");
    for (size_t i = 0; i + 1 < words.size(); ++i) exec += " '" + words[i] + "'";
    write_script(dir_ / "pkexec", "printf '%s\\n' \"$@\" > '" + (dir_ / "pkexec.args").string() +
                                      "'\n" + first + exec + " \"$2\"\n");
    return dir_ / "pkexec";
  }
  std::vector<std::string> pkexec_arguments() const {
    return lines_of(read_file(dir_ / "pkexec.args"));
  }

 private:
  std::filesystem::path dir_ = fakes::make_temp_folder("voxtari-stand-ins");
};

class InstallHelper : public ::testing::Test {
 protected:
  // The key pairs are shared by the tests of a suite. AskingFlow inherits these two functions, so
  // its suite makes and deletes pairs of its own.
  static void SetUpTestSuite() {
    keys_ = new fakes::MinisignKeys();
    other_keys_ = new fakes::MinisignKeys();
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete other_keys_;
  }
  void TearDown() override { std::filesystem::remove_all(user_); }

  // A package and its signature file in the user's folder, as the program
  // leaves them.
  std::string put_package(const std::string& bytes, const std::string& signature_base64) {
    const auto package = user_ / "voxtari-update.deb";
    std::ofstream(package, std::ios::binary) << bytes;
    // The signature is given as base64 but the file holds it decoded. Nothing here compares it
    // with `bytes`, which lets a case pair a package with a signature that does not fit.
    std::ofstream(user_ / "voxtari-update.deb.minisig", std::ios::binary)
        << fakes::unbase64(signature_base64);
    return package.string();
  }

  static inline fakes::MinisignKeys* keys_ = nullptr;
  static inline fakes::MinisignKeys* other_keys_ = nullptr;
  // This reads keys_ while the fixture is being constructed, which works because SetUpTestSuite
  // runs before the suite's first fixture is made.
  StandIns stand_ins_{keys_->public_key()};
  std::filesystem::path user_ = fakes::make_temp_folder("voxtari-user");
};

TEST_F(InstallHelper, InstallsACopyItCheckedItselfWhereOnlyItsUserCanWrite) {
  const std::string package = put_package(kDebian, keys_->sign(kDebian));
  auto ran = run_helper(stand_ins_.helper(package));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->status, 0) << ran->output;
  EXPECT_EQ(ran->output, "");

  const auto arguments = stand_ins_.package_manager_arguments();
  // A fatal check, because the lines below index the list.
  ASSERT_EQ(arguments.size(), 3u);
  EXPECT_EQ(arguments[0], "install");
  EXPECT_EQ(arguments[1], "-y");
  const std::filesystem::path copy = arguments[2];
  // The expected path is root/<folder>/voxtari-update.deb, so the package manager was given the
  // copy and not the file in user_. Only the path's text is compared, as the file no longer
  // exists.
  EXPECT_EQ(copy.parent_path().parent_path(), stand_ins_.root());
  EXPECT_EQ(copy.filename(), "voxtari-update.deb");
  EXPECT_EQ(stand_ins_.package_manager_got(), kDebian);
  // The folder of the copy was the helper's alone, and is gone again.
  EXPECT_TRUE(std::filesystem::is_empty(stand_ins_.root()));
}

TEST_F(InstallHelper, RefusesWhatItCannotTrustWithOneLineAndInstallsNothing) {
  const std::string good_signature = keys_->sign(kDebian);
  struct Case {
    const char* name;
    std::function<std::string()> arrange;  // the package's path
    std::string reason;                    // the start of the helper's line
  };
  const Case cases[] = {
      {"a relative path",
       [&] {
         put_package(kDebian, good_signature);
         return std::string("voxtari-update.deb");
       },
       "the package path must be absolute"},
      {"a link to a good package",
       [&] {
         const auto target = put_package(kDebian, good_signature);
         std::filesystem::create_symlink(target, user_ / "link.deb");
         std::filesystem::copy_file(user_ / "voxtari-update.deb.minisig",
                                    user_ / "link.deb.minisig");
         return (user_ / "link.deb").string();
       },
       (user_ / "link.deb").string() + " is a symbolic link"},
      {"a FIFO",
       [&] {
         put_package(kDebian, good_signature);
         const auto fifo = user_ / "fifo.deb";
         ::mkfifo(fifo.c_str(), 0600);
         std::filesystem::copy_file(user_ / "voxtari-update.deb.minisig",
                                    user_ / "fifo.deb.minisig");
         return fifo.string();
       },
       (user_ / "fifo.deb").string() + " is not a regular file"},
      {"no signature file",
       [&] {
         const auto package = put_package(kDebian, good_signature);
         std::filesystem::remove(package + ".minisig");
         return package;
       },
       "the package's signature file: " + (user_ / "voxtari-update.deb.minisig").string() +
           " is not a file that the calling user can read"},
      {"another package under the signature",
       [&] { return put_package(kDebian + "swapped", good_signature); },
       "Verify signature error: the signature does not match the downloaded file"},
      {"a signature by another key",
       [&] { return put_package(kDebian, other_keys_->sign(kDebian)); },
       "Verify signature error: the signature was made with key "},
      {"the package manager fails",
       [&] {
         stand_ins_.set_package_manager(
             "echo 'Reading package lists...'\necho 'E: Sub-process /usr/bin/dpkg returned an "
             "error code (1)' >&2\necho 'N: a note'\nexit 100\n");
         return put_package(kDebian, good_signature);
       },
       (stand_ins_.dir() / "apt-get").string() +
           " failed with status 100: E: Sub-process /usr/bin/dpkg returned an error code (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(user_);
    std::filesystem::create_directory(user_);
    stand_ins_.forget();
    auto ran = run_helper(stand_ins_.helper(c.arrange()));
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->status, 1);
    EXPECT_EQ(platform::first_line(ran->output), platform::last_line(ran->output))
        << "one line: " << ran->output;
    EXPECT_TRUE(ran->output.starts_with(c.reason)) << ran->output;
    if (c.reason.find("failed with status") == std::string::npos) {
      EXPECT_FALSE(stand_ins_.package_manager_ran());
    }
    EXPECT_TRUE(std::filesystem::is_empty(stand_ins_.root()));
  }
}

// Nothing is copied for a signature that cannot be one: with no folder to
// copy into, the helper still answers why the signature is refused.
TEST_F(InstallHelper, RefusesAMalformedSignatureBeforeCopyingAnything) {
  // A good file's four lines: comment, signature, trusted comment, its
  // signature.
  const std::vector<std::string> good = lines_of(fakes::unbase64(keys_->sign(kDebian)));
  ASSERT_EQ(good.size(), 4u);
  struct Case {
    const char* name;
    std::string file;    // the signature file's bytes
    std::string reason;  // the start of the helper's line
  };
  const Case cases[] = {
      {"not a signature file", "hello\n",
       "Signature decoding error: the signature is not a minisign signature file"},
      {"two lines", good[0] + "\n" + good[1] + "\n",
       "Signature decoding error: the signature is not a minisign signature file"},
      // 96 of its 100 characters: valid Base64, two bytes short.
      {"a signature line too short",
       good[0] + "\n" + good[1].substr(0, 96) + "\n" + good[2] + "\n" + good[3] + "\n",
       "Signature decoding error: the signature line is not a minisign signature"},
      {"made with another key", fakes::unbase64(other_keys_->sign(kDebian)),
       "Verify signature error: the signature was made with key "},
  };
  const auto nowhere = stand_ins_.dir() / "no-such-folder";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string package = put_package(kDebian, keys_->sign(kDebian));
    std::ofstream(package + ".minisig", std::ios::binary | std::ios::trunc) << c.file;
    auto ran = run_helper(stand_ins_.helper(package, nowhere));
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->status, 1);
    EXPECT_TRUE(ran->output.starts_with(c.reason)) << ran->output;
    EXPECT_FALSE(stand_ins_.package_manager_ran());
  }
}

// A file of a gigabyte that takes no room on disk would cost the helper a
// gigabyte of copy before its signature failed.
TEST_F(InstallHelper, RefusesASparseGigabyteWithoutCopyingIt) {
  const std::string package = put_package("", keys_->sign(kDebian));
  std::filesystem::resize_file(package, uint64_t{1} << 30);
  auto running =
      std::async(std::launch::async, [&] { return run_helper(stand_ins_.helper(package)); });
  // What the helper writes into its private folder while it runs.
  uintmax_t largest = 0;
  do {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(stand_ins_.root(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      if (it->is_regular_file(ignored)) largest = std::max(largest, it->file_size(ignored) + 0);
    }
  } while (running.wait_for(5ms) != std::future_status::ready);
  auto ran = running.get();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->status, 1);
  EXPECT_EQ(ran->output, package + " is a sparse file, not a package\n");
  EXPECT_LT(largest, uintmax_t{1} << 20) << "copied in part";
  EXPECT_FALSE(stand_ins_.package_manager_ran());
  EXPECT_TRUE(std::filesystem::is_empty(stand_ins_.root()));
}

// Started through pkexec by a user, the helper reads that user's files with
// that user's rights: about a path the user could not read, it says what it
// says about a path where nothing lies.
TEST_F(InstallHelper, AnswersTheSameForAPathTheCallerCannotReadAndForNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to start the helper for another user";
  namespace fs = std::filesystem;
  const std::vector<std::string> as_nobody = {"PKEXEC_UID=65534"};
  // The user's own folder, which anybody may search; a folder of root's
  // alone; root's file in the user's folder.
  fs::permissions(user_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const fs::path root_only = fakes::make_temp_folder("voxtari-root-only");
  const std::string signature = keys_->sign(kDebian);
  for (const fs::path& folder : {user_, root_only}) {
    std::ofstream(folder / "root.deb", std::ios::binary) << kDebian;
    std::ofstream(folder / "root.deb.minisig", std::ios::binary) << fakes::unbase64(signature);
    fs::permissions(folder / "root.deb", fs::perms::owner_read | fs::perms::owner_write);
  }
  struct Case {
    const char* name;
    fs::path package;
  };
  const Case cases[] = {
      {"root's file in the user's folder", user_ / "root.deb"},
      {"nothing in the user's folder", user_ / "absent.deb"},
      {"a file in root's folder", root_only / "root.deb"},
      {"nothing in root's folder", root_only / "absent.deb"},
      {"under a file", user_ / "root.deb" / "absent.deb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ran = run_helper(stand_ins_.helper(c.package.string()), as_nobody);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->status, 1);
    EXPECT_EQ(ran->output, c.package.string() + " is not a file that the calling user can read\n");
    EXPECT_FALSE(stand_ins_.package_manager_ran());
  }
  // What that user may read is installed as before.
  const std::string package = put_package(kDebian, signature);
  for (const auto& file : {fs::path(package), fs::path(package + ".minisig")})
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  auto ran = run_helper(stand_ins_.helper(package), as_nobody);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->status, 0) << ran->output;
  EXPECT_EQ(stand_ins_.package_manager_got(), kDebian);
  fs::remove_all(root_only);
}

// The program's side: the question, the download, the stand-in pkexec and
// the helper, the restart.
class AskingFlow : public InstallHelper {
 protected:
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = server_.manifest_url();
    s.public_key = keys_->public_key();
    // Lower than the 1.5.4 in offer(), so that there is an update to ask about. The platform key
    // must likewise match the one in the manifest.
    s.current_version = "1.5.3";
    s.platform_key = "linux-x86_64";
    s.user_agent = "voxtari-updater/1.5.3";
    return s;
  }
  void offer(const std::string& file) {
    server_.serve("/download/voxtari.deb", 200, file);
    // The signature is made for kDebian whatever `file` holds, so serving other bytes gives a
    // download that does not match it.
    server_.serve_manifest(200,
                           nlohmann::json{{"version", "1.5.4"},
                                          {"platforms",
                                           {{"linux-x86_64",
                                             {{"url", server_.base_url() + "/download/voxtari.deb"},
                                              {"signature", keys_->sign(kDebian)}}}}}}
                               .dump());
  }

  // This system's installer command and its waited run, with the stand-in
  // in pkexec's place; a restart and an end of the process that record.
  InstallerSystem system(const std::filesystem::path& pkexec) {
    return {
        .temp_parent = user_,
        .asks_before_installing = true,
        .install_command =
            [pkexec](platform::InstallerKind kind, const std::filesystem::path& path) {
              auto command = platform::passive_install_command(kind, path);
              if (command) (*command)[0] = pkexec.string();
              return command;
            },
        .run_installer =
            [](const std::vector<std::string>& command, const platform::HeldInstaller& held) {
              return platform::run_installer(command, &held);
            },
        .restart =
            [this] {
              std::lock_guard lock(mutex_);
              restarted_after_install_ = stand_ins_.package_manager_ran();
              ++restarts_;
              return Result<void>{};
            },
        .end_process =
            [this] {
              std::lock_guard lock(mutex_);
              ++ends_;
              changed_.notify_all();
            },
    };
  }
  // Runs the flow, answering the question with `yes`; true once it was
  // asked.
  bool run(const std::filesystem::path& pkexec, bool yes) {
    bool asked = false;
    start_update_checks(
        settings(), system(pkexec), "Voxtari", main_queue_.poster(),
        [&asked, yes](const UpdatePrompt&, std::function<void(bool)> answer) {
          asked = true;
          answer(yes);
        },
        console_);
    return main_queue_.run_until([&] { return asked; }, 20s);
  }
  bool wait_for_end() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return ends_ > 0; });
  }
  size_t requests_for(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == path;
    return count;
  }

  fakes::UpdateServerFake server_;
  fakes::RecordingConsole console_;
  testing::MainQueue main_queue_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int restarts_ = 0;
  int ends_ = 0;
  bool restarted_after_install_ = false;
};

TEST_F(AskingFlow, YesInstallsThroughTheHelperThenRestartsAndEnds) {
  offer(kDebian);
  ASSERT_TRUE(run(stand_ins_.pkexec(), true));
  ASSERT_TRUE(wait_for_end());
  const auto pkexec = stand_ins_.pkexec_arguments();
  ASSERT_EQ(pkexec.size(), 2u);
  EXPECT_EQ(pkexec[0], kHelperPath);
  EXPECT_TRUE(pkexec[1].starts_with(user_.string() + "/voxtari-update-")) << pkexec[1];
  EXPECT_EQ(stand_ins_.package_manager_got(), kDebian);
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(restarts_, 1);
    EXPECT_TRUE(restarted_after_install_);
    EXPECT_EQ(ends_, 1);
  }
  // The streamed text is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(console_.lines().empty()) << console_.lines().front().text;
  // Nothing waits after end_process, so the download must already be gone when it is called.
  EXPECT_TRUE(std::filesystem::is_empty(user_));
  EXPECT_TRUE(std::filesystem::is_empty(stand_ins_.root()));
}

TEST_F(AskingFlow, NoInstallsNothingAndNothingElseInstallsBesideTheQuestion) {
  offer(kDebian);
  ASSERT_TRUE(run(stand_ins_.pkexec(), false));
  // Time for anything that would install without asking to have shown up.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(requests_for("/releases/latest.json"), 1u);
  // The question comes before the download: a No leaves the manifest as the only thing fetched.
  EXPECT_EQ(requests_for("/download/voxtari.deb"), 0u);
  EXPECT_FALSE(std::filesystem::exists(stand_ins_.dir() / "pkexec.args"));
  EXPECT_TRUE(console_.lines().empty());
  EXPECT_TRUE(std::filesystem::is_empty(user_));
}

TEST_F(AskingFlow, ACancelOrAFailureLeavesTheProgramRunningWithTheReason) {
  struct Case {
    const char* name;
    std::string pkexec_first;  // what the stand-in pkexec does before the helper
    std::string package_manager;
    std::string line;
  };
  // In the second case the reason is the first line of the output, not the last. In the third the
  // package is overwritten between the program's download and the helper's start, so the helper's
  // own check has to catch it.
  const Case cases[] = {
      {"password prompt dismissed", "exit 126\n", "exit 0\n",
       "the administrator's password prompt was dismissed"},
      {"not authorised",
       "echo 'Error executing command as another user: Not authorized'\necho\necho 'This "
       "incident has been reported.'\nexit 127\n",
       "exit 0\n", "Error executing command as another user: Not authorized"},
      {"package swapped after the download", "printf 'a package of my own' > \"$2\"\n", "exit 0\n",
       "Verify signature error: the signature does not match the downloaded file"},
      {"the package manager fails", "",
       "echo 'E: Unable to correct problems, you have held broken packages.'\nexit 100\n",
       (stand_ins_.dir() / "apt-get").string() +
           " failed with status 100: E: Unable to correct problems, you have held broken "
           "packages."},
  };
  offer(kDebian);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stand_ins_.forget();
    stand_ins_.set_package_manager(c.package_manager);
    // A new console for each case, so that the exact comparison of its lines below sees only this
    // case's.
    fakes::RecordingConsole console;
    std::atomic<bool> asked = false;
    run_builtin_check(
        settings(), system(stand_ins_.pkexec(c.pkexec_first)), "Voxtari", main_queue_.poster(),
        [&asked](const UpdatePrompt&, std::function<void(bool)> answer) {
          asked = true;
          answer(true);
        },
        &console);
    ASSERT_TRUE(main_queue_.run_until([&] { return asked.load(); }, 20s));
    const std::string line = "Failed to download and install update: " + c.line;
    ASSERT_TRUE(console.wait_for_line(line, 20s)) << ::testing::PrintToString(console.err_lines());
    EXPECT_EQ(console.err_lines(), std::vector<std::string>{line});
    // The script's text doubles as a mark: "exit 0" is given to the cases that must fail before
    // the package manager is reached.
    if (c.package_manager == "exit 0\n") {
      EXPECT_FALSE(stand_ins_.package_manager_ran());
    }
    EXPECT_TRUE(std::filesystem::is_empty(user_));
    EXPECT_TRUE(std::filesystem::is_empty(stand_ins_.root()));
  }
  std::lock_guard lock(mutex_);
  // The fixture lives through all the cases, so these zeros cover every one of them.
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(ends_, 0);
}

}  // namespace
}  // namespace voxtari::updater
