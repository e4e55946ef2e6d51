// The installers' argument lists, starting a program and running one to its
// end (the download's recognition and unpacking: unpack_test.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/kept_environment.h"
#include "core/read_whole_file.h"
#include "platform/child_process.h"
#include "platform/update_installer.h"
#include "update_server_fake.h"

namespace voxtari::updater {
namespace {

using platform::InstallerKind;

// The way the installers run a program: output and errors together, the end
// kept.
Result<platform::ProgramExit> run_to_end(platform::ProgramRequest request) {
  request.output = platform::ProgramOutput::tail_together;
  auto ended = platform::run_program(request);
  if (!ended) return failure(platform::failure_text(request, ended.error()));
  return std::move(*ended);
}

TEST(InstallerArguments, ExactListsForEachKind) {
  EXPECT_EQ(platform::msi_passive_arguments("C:\\Windows", "C:\\Temp\\u\\voxtari-update.msi"),
            (std::vector<std::string>{"C:\\Windows\\System32\\msiexec.exe", "/i",
                                      "C:\\Temp\\u\\voxtari-update.msi", "/passive",
                                      "/promptrestart", "AUTOLAUNCHAPP=True"}));
  EXPECT_EQ(platform::program_passive_arguments("C:\\Temp\\u\\voxtari-update.exe"),
            (std::vector<std::string>{"C:\\Temp\\u\\voxtari-update.exe", "/P", "/R", "/NS"}));
  auto deb = platform::passive_install_command(
      InstallerKind::debian_package, "/run/user/1000/voxtari-update-1/voxtari-update.deb");
  ASSERT_TRUE(deb);
  // The helper's path is the one its polkit action names.
  EXPECT_EQ(*deb, (std::vector<std::string>{"/usr/bin/pkexec",
                                            "/usr/libexec/voxtari/voxtari-update-helper",
                                            "/run/user/1000/voxtari-update-1/voxtari-update.deb"}));
  EXPECT_EQ(platform::update_platform_key(), "linux-x86_64");
}

TEST(InstallerArguments, ThisSystemInstallsOnlyDebianPackagesByAbsolutePath) {
  for (InstallerKind kind : {InstallerKind::msi_package, InstallerKind::installer_program}) {
    auto command = platform::passive_install_command(kind, "/tmp/x");
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(), "invalid updater binary format");
  }
  EXPECT_FALSE(platform::passive_install_command(InstallerKind::debian_package, "u.deb"));
}

TEST(StartProgram, StartsWithoutAShellAndGivesTheSystemsTextWhenItCannot) {
  const auto folder = fakes::make_temp_folder("voxtari-start");
  const auto marker = folder / "started; touch injected";
  // The argument reaches the program as one word: a shell would have run the
  // second command.
  ASSERT_TRUE(platform::start_program({"/usr/bin/touch", marker.string()}));
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists("injected"));

  auto missing = platform::start_program({(folder / "no-such-program").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  std::filesystem::remove_all(folder);
}

// The program's new copy after an update reads the service's variables as
// the old one did, though no other program it starts sees them. In a child
// process: the variables stay kept for the whole process.
TEST(StartProgram, GivesTheNewCopyTheVariablesKeptOutOfTheEnvironment) {
  const auto folder = fakes::make_temp_folder("voxtari-start-kept");
  const auto seen = folder / "seen";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("VOXTARI_TEST_KEPT", "kept value", 1);
    const char* names[] = {"VOXTARI_TEST_KEPT", "VOXTARI_TEST_NEVER_SET"};
    keep_out_of_environment(names);
    const bool gone = std::getenv("VOXTARI_TEST_KEPT") == nullptr;
    const bool started =
        platform::start_program(
            {"/bin/sh", "-c",
             "printf '%s|%s' \"$VOXTARI_TEST_KEPT\" \"${VOXTARI_TEST_NEVER_SET-unset}\" > \"$1\"",
             "sh", seen.string()})
            .has_value();
    std::_Exit(gone && started ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string text;
  for (int i = 0; i < 500 && text.find("unset") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = read_whole_file(seen).value_or("");
  }
  EXPECT_EQ(text, "kept value|unset");
  std::filesystem::remove_all(folder);
}

TEST(RunProgram, GivesItsStatusAndTheEndOfItsOutputWithoutWaitingForWhatItLeftBehind) {
  struct Case {
    const char* script;
    int status;
    std::string first, last;
  };
  const Case cases[] = {
      {"echo out; echo err >&2; exit 3", 3, "out", "err"},
      {"printf 'E: one\\n\\n  \\nlast line  \\n\\n'", 0, "E: one", "last line"},
      {"kill -TERM $$", 128 + 15, "", ""},
      {"read line; echo \"[$line]\"", 0, "[]", "[]"},  // its standard input is empty
  };
  for (const Case& c : cases) {
    auto ended = run_to_end({.arguments = {"/bin/sh", "-c", c.script}});
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->status, c.status) << c.script;
    EXPECT_EQ(platform::first_line(ended->output), c.first) << c.script;
    EXPECT_EQ(platform::last_line(ended->output), c.last) << c.script;
  }

  // A program that leaves a process behind holding its output (a service
  // that a package started) is over when it ends; the test's time-out would
  // catch a wait for the other.
  auto ended = run_to_end({.arguments = {"/bin/sh", "-c", "sleep 600 & echo $!; exit 4"}});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->status, 4);
  const pid_t left = std::stoi(platform::first_line(ended->output));
  EXPECT_EQ(::kill(left, SIGKILL), 0);

  ended = run_to_end({.arguments = {"/usr/bin/env"},
                      .environment_use = platform::ProgramEnvironment::replaced,
                      .environment = {"ONLY=this"}});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->output, "ONLY=this\n");

  auto missing = run_to_end({.arguments = {"/no/such/program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/no/such/program: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace voxtari::updater
