// Running a program to its end with input, a time limit and an environment
// of the caller's choosing, as the Wayland tools are run.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

namespace voxtari::platform {
namespace {

using namespace std::chrono_literals;
using Step = ProgramFailure::Step;

ProgramRequest shell(const std::string& script, std::string input = {}) {
  return {.arguments = {"sh", "-c", script}, .input = std::move(input), .time_limit = 60s};
}

TEST(ChildProcess, WritesItsInputAndKeepsItsOutputAndErrorsApart) {
  // More than a pipe holds, both ways: the input must be written while the
  // output is read, or both sides wait for ever.
  const std::string large(std::size_t{3} << 20, 'x');
  struct Case {
    const char* name;
    ProgramRequest request;
    int status;
    bool signal;
    std::string output, errors;
  };
  const Case cases[] = {
      {"input, output and errors", shell("cat; echo 失敗 >&2; exit 2", "ことば\n"), 2, false,
       "ことば\n", "失敗\n"},
      {"more than a pipe holds", shell("cat", large), 0, false, large, ""},
      {"no input reads nothing", shell("cat; echo done"), 0, false, "done\n", ""},
      {"it stops reading early", shell("head -c 3; exit 5", large), 5, false, "xxx", ""},
      {"ended by a signal", shell("echo before; kill -KILL $$"), 128 + SIGKILL, true, "before\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ended = run_program(c.request);
    ASSERT_TRUE(ended) << failure_text(c.request, ended.error());
    EXPECT_EQ(ended->status, c.status);
    EXPECT_EQ(ended->ended_by_signal, c.signal);
    EXPECT_TRUE(ended->output == c.output) << ended->output.size() << " bytes";
    EXPECT_EQ(ended->errors, c.errors);
  }
}

TEST(ChildProcess, KillsAProgramAtItsTimeLimitEvenWhenItReadsNothing) {
  // The input does not fit the pipe: the write must not hold up the limit.
  ProgramRequest request = shell("sleep 600", std::string(std::size_t{1} << 20, 'x'));
  request.time_limit = 200ms;
  auto ended = run_program(request);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().step, Step::time_limit);
  EXPECT_EQ(failure_text(request, ended.error()), "sh did not finish within 200 ms");
}

TEST(ChildProcess, ReturnsOnceItEndsThoughWhatItLeftBehindHoldsItsPipes) {
  // As wl-copy does: a copy of itself stays to serve the clipboard.
  auto ended = run_program(shell("sleep 600 & echo $!; echo left >&2", "input"));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->errors, "left\n");
  EXPECT_EQ(::kill(std::stoi(ended->output), SIGKILL), 0);
}

TEST(ChildProcess, AddsToItsOwnEnvironmentOrReplacesIt) {
  ASSERT_EQ(::setenv("VOXTARI_CHILD_ENV_KEPT", "kept", 1), 0);
  ASSERT_EQ(::setenv("VOXTARI_CHILD_ENV_CHANGED", "old", 1), 0);
  const std::string script = "env | grep ^VOXTARI_CHILD_ENV_ | sort";
  ProgramRequest request = shell(script);
  auto ended = run_program(request);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->output, "VOXTARI_CHILD_ENV_CHANGED=old\nVOXTARI_CHILD_ENV_KEPT=kept\n");

  request.environment_use = ProgramEnvironment::inherited_plus;
  request.environment = {"VOXTARI_CHILD_ENV_CHANGED=new", "VOXTARI_CHILD_ENV_ADDED=added"};
  ended = run_program(request);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->output,
            "VOXTARI_CHILD_ENV_ADDED=added\nVOXTARI_CHILD_ENV_CHANGED=new\nVOXTARI_CHILD_ENV_KEPT="
            "kept\n");

  // The program is still found on this process's PATH.
  request.environment_use = ProgramEnvironment::replaced;
  request.environment = {"VOXTARI_CHILD_ENV_ONLY=this", "PATH=/usr/bin:/bin"};
  ended = run_program(request);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->output, "VOXTARI_CHILD_ENV_ONLY=this\n");
  ::unsetenv("VOXTARI_CHILD_ENV_KEPT");
  ::unsetenv("VOXTARI_CHILD_ENV_CHANGED");
}

TEST(ChildProcess, SaysWhatKeptAProgramFromRunning) {
  const ProgramRequest missing{.arguments = {"voxtari-no-such-tool"}};
  auto ended = run_program(missing);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().step, Step::start);
  EXPECT_EQ(failure_text(missing, ended.error()),
            "voxtari-no-such-tool: No such file or directory (os error 2)");

  const ProgramRequest nothing;
  ended = run_program(nothing);
  ASSERT_FALSE(ended);
  EXPECT_EQ(failure_text(nothing, ended.error()), "no program to run");
}

}  // namespace
}  // namespace voxtari::platform
