// The toggle command's socket: the program's listener on a GLib main loop
// and the client, over real Unix sockets in a private folder. What stands at
// the socket's path decides whether either side uses it. As root, processes
// switched to another user play the other side of the user checks.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance_guard.h"
#include "platform/linux/instance_socket_linux.h"
#include "shell/linux/toggle_listener.h"

namespace {

using namespace voxtari;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody

class RecordingConsole : public Console {
 public:
  void out(std::string_view line) override {
    std::lock_guard lock(mutex_);
    out_.emplace_back(line);
  }
  void err(std::string_view line) override {
    std::lock_guard lock(mutex_);
    err_.emplace_back(line);
  }
  std::vector<std::string> err_lines() {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> out_, err_;
};

// Runs `work` on a thread of its own while this thread runs the main loop,
// and gives back its result.
template <class Work>
auto while_looping(Work work) {
  auto result = std::async(std::launch::async, std::move(work));
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (result.wait_for(0ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
  return result.get();
}

void spin_for(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
}

// A connected client socket, or -1.
int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sets an environment variable (or takes it away) for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// User and system time this process has used so far.
std::chrono::duration<double> cpu_time() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return std::chrono::duration<double>(seconds(use.ru_utime) + seconds(use.ru_stime));
}

// Sets this process's soft limit of open descriptors for a test and puts
// the old one back.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lower = old_;
    lower.rlim_cur = std::min(soft, old_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

// Whatever is written on standard error meanwhile (GLib's own warnings go
// there), counted in lines.
class ErrorLines {
 public:
  ErrorLines() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~ErrorLines() { restore(); }
  ErrorLines(const ErrorLines&) = delete;
  ErrorLines& operator=(const ErrorLines&) = delete;

  size_t count() {
    restore();
    std::rewind(file_);
    size_t lines = 0;
    for (int c; (c = std::fgetc(file_)) != EOF;) lines += c == '\n';
    return lines;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// Another process of this user connects to `path` as fast as it can for
// `length`, holding up to a few thousand connections open without a word,
// as a script gone wrong would; this thread runs the main loop meanwhile.
void flood(const fs::path& path, std::chrono::seconds length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  std::vector<int> held(3000, -1);  // made before the fork: the child only makes calls
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const time_t end = now.tv_sec + length.count();
    for (size_t next = 0; now.tv_sec < end; ::clock_gettime(CLOCK_MONOTONIC, &now)) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (fd < 0) continue;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        continue;
      }
      if (held[next] >= 0) ::close(held[next]);
      held[next] = fd;
      next = (next + 1) % held.size();
    }
    ::_exit(0);
  }
  // A tick, so that the blocking iteration below looks at the child again.
  const guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class InstanceSocket : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/voxtari-socket-test.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
    socket = dir / platform::kInstanceSocketName;
  }
  void TearDown() override {
    listener.reset();
    for (pid_t child : children) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    fs::remove_all(dir);
  }

  void start_listener() {
    auto started = shell::ToggleListener::start(
        socket,
        [this]() -> Result<void> {
          presses_on.push_back(std::this_thread::get_id());
          return press_outcome;
        },
        console);
    ASSERT_TRUE(started) << started.error();
    listener = std::move(*started);
  }

  Result<void> toggle() {
    return while_looping([this] { return platform::send_toggle(socket, 10s); });
  }

  // Forks a child that runs as kOtherUser and does `body` (which must not
  // return while it is wanted).
  template <class Body>
  void as_other_user(Body body) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
      body();
      ::_exit(0);
    }
    children.push_back(child);
  }

  fs::path dir, socket;
  RecordingConsole console;
  std::unique_ptr<shell::ToggleListener> listener;
  std::vector<std::thread::id> presses_on;
  Result<void> press_outcome;
  std::vector<pid_t> children;
};

TEST_F(InstanceSocket, APressRunsOnTheLoopsThreadAndItsOutcomeIsTheAnswer) {
  start_listener();
  struct stat info {};
  ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto sent = toggle();
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(presses_on.size(), 1u);
  EXPECT_EQ(presses_on[0], std::this_thread::get_id());

  press_outcome = failure("no shortcut is registered\nyet");
  sent = toggle();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "no shortcut is registered yet");
  EXPECT_EQ(presses_on.size(), 2u);

  // Gone with the listener: the file, and so the program for the client.
  listener.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
  sent = toggle();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), platform::kNotRunning);
}

TEST_F(InstanceSocket, AClientThatSaysNothingHoldsUpNoOther) {
  start_listener();
  const int silent = connect_to(socket);
  ASSERT_GE(silent, 0);
  spin_for(100ms);
  auto sent = toggle();
  EXPECT_TRUE(sent) << sent.error();
  EXPECT_EQ(presses_on.size(), 1u);

  // An unknown request is answered, and presses nothing.
  const int asking = connect_to(socket);
  ASSERT_GE(asking, 0);
  ASSERT_EQ(::send(asking, "explode\n", 8, MSG_NOSIGNAL), 8);
  std::string answer = while_looping([asking] {
    char buffer[64] = {};
    const ssize_t got = ::recv(asking, buffer, sizeof buffer - 1, 0);
    return std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0);
  });
  EXPECT_EQ(answer, "error unknown request\n");
  EXPECT_EQ(presses_on.size(), 1u);
  ::close(asking);

  // The silent one is let go after a few seconds.
  const ssize_t got = while_looping([silent] {
    char byte;
    return ::recv(silent, &byte, 1, 0);
  });
  EXPECT_EQ(got, 0);
  EXPECT_EQ(
      console.err_lines(),
      std::vector<std::string>{"A toggle request did not arrive in time; closed its connection"});
  ::close(silent);
}

// A flood from the user's own processes: the listener serves a few at once,
// closes the rest unread, writes a line or two about it, never spins while
// the connections wait (nor when it has no descriptor left to accept one
// with), and answers the next toggle.
TEST_F(InstanceSocket, AFloodOfConnectionsCostsLittleAndLeavesTheToggleWorking) {
  // The limit desktop sessions commonly give a program.
  DescriptorLimit limit(1024);
  start_listener();
  constexpr auto kFlood = 3s;
  const struct {
    const char* what;
    bool descriptors_left;
  } cases[] = {{"with descriptors to spare", true}, {"with no descriptor left", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorLines errors;
    std::vector<int> spent;
    if (!c.descriptors_left)
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) spent.push_back(fd);
    const size_t lines_before = console.err_lines().size();
    const auto cpu_before = cpu_time();
    flood(socket, kFlood);
    const size_t error_lines = errors.count();
    const auto used = cpu_time() - cpu_before;
    for (int fd : spent) ::close(fd);

    // Busy waiting would take the whole flood's time, or all of it that the
    // machine gives this process; serving the flood takes a small share.
    EXPECT_LT(used.count(), 0.3 * std::chrono::duration<double>(kFlood).count());
    const auto lines = console.err_lines();
    EXPECT_LE(lines.size() - lines_before + error_lines, 4u)
        << error_lines
        << " lines on standard error; the last warning: " << (lines.empty() ? "" : lines.back());
    spin_for(200ms);  // a rest after the flood may still be running
    const size_t pressed = presses_on.size();
    auto sent = toggle();
    EXPECT_TRUE(sent) << sent.error();
    EXPECT_EQ(presses_on.size(), pressed + 1);
  }
}

TEST_F(InstanceSocket, WhatStandsAtThePathDecidesWhetherItIsUsed) {
  // A live socket elsewhere that must never be reached through a link.
  const fs::path elsewhere = dir / "elsewhere.sock";
  const int decoy = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, elsewhere.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(decoy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(decoy, 4), 0);
  }
  const std::string path = socket.string();

  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* client_says;  // nullptr: kNotRunning
    const char* listen_says;  // nullptr: the listener starts
  };
  const Case cases[] = {
      {"nothing", [] {}, nullptr, nullptr},
      {"a socket left by an ended program",
       [&] {
         auto fd = platform::listen_at(socket);
         ASSERT_TRUE(fd);
         ::close(*fd);
       },
       nullptr, nullptr},
      {"a link to a live socket", [&] { fs::create_symlink(elsewhere, socket); },
       " is a symbolic link; not using it", " is a symbolic link; not using it"},
      {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", socket); },
       " is a symbolic link; not using it", " is a symbolic link; not using it"},
      {"a file", [&] { ASSERT_TRUE(g_file_set_contents(socket.c_str(), "x", 1, nullptr)); },
       " is not a socket; not using it", " is not a socket; not using it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(socket);
    c.plant();
    const auto planted = fs::symlink_status(socket).type();
    const fs::path target = fs::is_symlink(socket) ? fs::read_symlink(socket) : fs::path();

    auto sent = toggle();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.client_says ? path + c.client_says : platform::kNotRunning);

    auto fd = platform::listen_at(socket);
    if (c.listen_says) {
      ASSERT_FALSE(fd);
      EXPECT_EQ(fd.error(), path + c.listen_says);
      EXPECT_EQ(fs::symlink_status(socket).type(), planted) << "the refused file was changed";
      if (!target.empty()) {
        EXPECT_EQ(fs::read_symlink(socket), target);
      }
    } else {
      ASSERT_TRUE(fd) << fd.error();
      ::close(*fd);
    }
  }
  EXPECT_EQ(::accept(decoy, nullptr, nullptr), -1) << "something connected through a link";
  ::close(decoy);
}

// Without a runtime folder, the shared temp folder's place for ours can be
// taken by another user first; the program and the toggle command then meet
// in the stand-in under the user's cache folder, and keep meeting there
// once the other user's folder is gone.
TEST_F(InstanceSocket, AnotherUsersFolderInTheTempFolderBlocksNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  ASSERT_EQ(::chmod(temp.c_str(), 01777), 0);  // as /tmp is
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpdir("TMPDIR", temp.c_str());
  ScopedEnv cache("XDG_CACHE_HOME", (dir / "home" / ".cache").c_str());
  const fs::path taken = temp / ("voxtari-" + std::to_string(::geteuid()));
  auto as_other_user_now = [&](auto body) {
    as_other_user([&] { ::_exit(body() ? 0 : 1); });
    int status = 0;
    ::waitpid(children.back(), &status, 0);
    children.pop_back();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  ASSERT_TRUE(as_other_user_now([&] { return ::mkdir(taken.c_str(), 0700) == 0; }));

  const fs::path expected =
      dir / "home" / ".cache" / "voxtari" / "run" / platform::kInstanceSocketName;
  auto path = platform::instance_socket_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, expected);
  socket = *path;
  start_listener();
  auto guard = platform::InstanceGuard::acquire();
  ASSERT_TRUE(guard) << guard.error();
  ASSERT_TRUE(guard->has_value());

  auto toggle_as_a_client = [&] {
    auto found = platform::instance_socket_path();
    if (!found) return Result<void>(failure(found.error()));
    return while_looping([at = *found] { return platform::send_toggle(at, 10s); });
  };
  auto sent = toggle_as_a_client();
  EXPECT_TRUE(sent) << sent.error();
  ASSERT_TRUE(as_other_user_now([&] { return ::rmdir(taken.c_str()) == 0; }));
  sent = toggle_as_a_client();
  EXPECT_TRUE(sent) << sent.error();
  EXPECT_EQ(presses_on.size(), 2u);
  auto second = platform::InstanceGuard::acquire();
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->has_value()) << "a second start would not see the first";
}

TEST_F(InstanceSocket, NeitherSideTrustsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  const std::string path = socket.string();

  // Another user's file at the path: refused by both, left as it is.
  {
    auto fd = platform::listen_at(socket);
    ASSERT_TRUE(fd);
    ::close(*fd);
    ASSERT_EQ(::chown(socket.c_str(), kOtherUser, kOtherUser), 0);
    auto sent = toggle();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), path + " belongs to another user; not using it");
    auto listening = platform::listen_at(socket);
    ASSERT_FALSE(listening);
    EXPECT_EQ(listening.error(), path + " belongs to another user; not using it");
    fs::remove(socket);
  }

  // Another user's listener behind a file that looks like ours (root can
  // give it to us): the client hangs up before it says anything.
  {
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    as_other_user([&] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
      ::listen(fd, 4);
      (void)!::write(ready[1], "r", 1);
      for (;;) {
        const int client = ::accept(fd, nullptr, nullptr);
        char byte;
        // A request reaching this side is the failure the parent looks for.
        if (client >= 0 && ::recv(client, &byte, 1, 0) > 0) ::_exit(5);
      }
    });
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(::chown(socket.c_str(), 0, 0), 0);
    auto sent = toggle();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), path + ": the other end runs as user 65534, not as us; not using it");
    std::this_thread::sleep_for(200ms);
    int status = 0;
    EXPECT_EQ(::waitpid(children.back(), &status, WNOHANG), 0) << "the other listener heard us";
    ::close(ready[0]);
    ::close(ready[1]);
    fs::remove(socket);
  }

  // Another user's client, let in by modes opened too wide: the listener
  // closes on it unanswered and presses nothing.
  {
    start_listener();
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    as_other_user([&] {
      const int fd = connect_to(socket);
      if (fd < 0) ::_exit(4);
      (void)!::send(fd, "toggle\n", 7, MSG_NOSIGNAL);
      char buffer[64];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      (void)!::write(answer[1], got > 0 ? "answered" : "closed", got > 0 ? 8 : 6);
      ::_exit(0);
    });
    ::close(answer[1]);
    const std::string heard = while_looping([&] {
      char buffer[16] = {};
      const ssize_t got = ::read(answer[0], buffer, sizeof buffer - 1);
      return std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    });
    ::close(answer[0]);
    EXPECT_EQ(heard, "closed");
    EXPECT_TRUE(presses_on.empty());
    const auto lines = console.err_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Refused a toggle request: the other end runs as user 65534, not as us");
  }
}

}  // namespace
