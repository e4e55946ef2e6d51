// The single-instance guard across real processes.
#include "platform/instance_guard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include "desktop_session.h"

#ifndef VOXTARI_INSTANCE_PROBE
#error "VOXTARI_INSTANCE_PROBE must name the probe executable"
#endif

namespace voxtari::platform {
namespace {

using namespace std::chrono_literals;

// A probe that runs until it is killed, with its standard output readable.
class RunningProbe {
 public:
  explicit RunningProbe(const std::vector<std::string>& environment) {
    // Standard input is a pipe whose write end stays open here, so the probe does not meet an end
    // of input while this object lives.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args = {const_cast<char*>(VOXTARI_INSTANCE_PROBE), nullptr};
    std::vector<char*> envs;
    for (const auto& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);
    if (::posix_spawn(&pid_, VOXTARI_INSTANCE_PROBE, &actions, nullptr, args.data(), envs.data()) !=
        0)
      pid_ = -1;
    // The child's ends are closed on this side, so that reading its output ends when the probe
    // does.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~RunningProbe() {
    // Killing comes before closing, so the probe does not see its input end first.
    kill();
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }

  // What the probe wrote before `limit`, or end of output.
  std::string output(std::chrono::milliseconds limit = 10s) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Stops at the first line end, because a probe that holds on keeps its output open and would
    // otherwise cost the whole limit.
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

  // Waits for the process to be gone, so that a start right after this call cannot meet a lock
  // still held. The reset of pid_ makes a second call, as from the destructor, do nothing.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
};

class InstanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/voxtari-instance.XXXXXX";
    dir_ = ::mkdtemp(templ);
    // A fresh runtime folder keeps the test away from an instance the user may have running. The
    // list replaces the whole environment of the probes.
    environment_ = {"XDG_RUNTIME_DIR=" + dir_, "PATH=/usr/bin:/bin"};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Waits until the probe has ended. Its standard input is /dev/null, unlike the open pipe of
  // RunningProbe.
  test::CommandResult start_second() const {
    return test::run_command({VOXTARI_INSTANCE_PROBE}, environment_);
  }

  std::string dir_;
  std::vector<std::string> environment_;
};

TEST_F(InstanceGuardTest, SecondStartOfTheSameUserIsRefusedUntilTheFirstEnds) {
  RunningProbe first(environment_);
  // Waiting for this line makes sure the first probe has the lock before the second starts;
  // otherwise either could win.
  ASSERT_EQ(first.output(), "held\n");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir_) / kInstanceLockName));

  // The second round shows that a refused start does not disturb the lock it ran into.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto second = start_second();
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "Another instance is already running\n");
    EXPECT_EQ(second.out, "");
  }

  // The lock goes with the process, even one that is killed.
  first.kill();
  const auto third = start_second();
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.out, "held\n");
}

TEST_F(InstanceGuardTest, AnotherUserIsNotAffected) {
  // Changing to user 65534 below needs root, so an ordinary run skips this test.
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  RunningProbe first(environment_);
  ASSERT_EQ(first.output(), "held\n");

  // nobody has no runtime folder here, so it gets a private one of its own
  // in the temp folder.
  const auto other = test::run_command(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VOXTARI_INSTANCE_PROBE},
      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "held\n");
}

// A lock that cannot be tried is an error, kept apart from one that is taken: the latter is a
// success holding an empty optional, as the next test shows.
TEST(InstanceGuard, UncreatableLockFileIsAnErrorWithTheSystemText) {
  auto guard = InstanceGuard::acquire_in("/nonexistent-voxtari-folder");
  ASSERT_FALSE(guard.has_value());
  EXPECT_NE(guard.error().find("No such file or directory"), std::string::npos) << guard.error();
}

// The lock must also count within one process, which not every kind does: POSIX record locks, for
// one, do not conflict between two descriptors of the same process.
TEST(InstanceGuard, SameProcessCannotTakeItTwice) {
  char templ[] = "/tmp/voxtari-instance.XXXXXX";
  const std::string dir = ::mkdtemp(templ);
  {
    auto first = InstanceGuard::acquire_in(dir);
    ASSERT_TRUE(first && *first);
    auto second = InstanceGuard::acquire_in(dir);
    ASSERT_TRUE(second.has_value()) << second.error();
    // Success without a guard means that someone else holds the lock.
    EXPECT_FALSE(second->has_value());
  }
  // The first guard went out of scope with the block, and its lock with it, so the same folder can
  // be taken again.
  auto again = InstanceGuard::acquire_in(dir);
  EXPECT_TRUE(again && *again);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace voxtari::platform
