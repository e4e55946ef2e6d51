/*
 * Puts the outside world within a test's reach: it records console lines, plays samples into a
 * pipe, starts programs and changes environment variables. Waits on conditions and child output
 * run against steady-clock deadlines, so a missing event ends as false or an empty value instead
 * of a hang. Processes, descriptors and variables belong to the objects that took them and are
 * given back in destructors, so a test that returns early still cleans up. run_command waits for
 * its program to end, while LineChild leaves it running and hands over its output as it comes.
 */
#pragma once
// Helpers for tests that run inside scripts/with-desktop: the captured
// console, the virtual microphone, and child processes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"

extern char** environ;

namespace voxtari::test {

using namespace std::chrono_literals;

// The lock lets code on other threads write lines while the test reads them. The readers return
// copies, so a test can compare a list that no longer changes.
class CapturingConsole final : public Console {
 public:
  void out(std::string_view line) override {
    std::lock_guard lock(mutex_);
    out_.emplace_back(line);
  }
  void err(std::string_view line) override {
    std::lock_guard lock(mutex_);
    err_.emplace_back(line);
  }
  std::vector<std::string> out_lines() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::vector<std::string> err_lines() const {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> out_, err_;
};

// Names of the session variables that are missing, empty when all are set.
inline std::string missing_session_variables(std::initializer_list<const char*> names) {
  std::string missing;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // Unset and empty count alike. With A unset and B empty the result is "A, B".
    if (!value || !*value) missing += (missing.empty() ? "" : ", ") + std::string(name);
  }
  return missing;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so a helper function
// would skip nothing but itself. For the same reason it belongs directly in a test body or SetUp.
#define VOXTARI_REQUIRE_SESSION(...)                                                       \
  do {                                                                                     \
    const std::string missing = ::voxtari::test::missing_session_variables({__VA_ARGS__}); \
    if (!missing.empty())                                                                  \
      GTEST_SKIP() << "needs the test desktop (run inside scripts/with-desktop); missing " \
                   << missing;                                                             \
  } while (0)

inline unsigned env_number(const char* name, unsigned fallback) {
  const char* value = std::getenv(name);
  // Text that does not start with a number gives 0, not the fallback, because strtoul reports no
  // digits as 0.
  return value && *value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : fallback;
}

// Polls `done` every 5 ms until it holds or `limit` has passed.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it gets at least one try even with a limit of
  // zero, and one more after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Writes s16le frames into a pipe source at about real time, so that the
// source delivers them as a microphone would.
class MicWriter {
 public:
  MicWriter(const std::string& pipe, unsigned rate, unsigned channels)
      : rate_(rate), channels_(channels) {
    // Opening a named pipe for writing blocks until something has it open for reading, so the
    // source must exist first. A failure shows in ok().
    fd_ = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  }
  ~MicWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // `sample(frame)` gives the value, in -1..1, of every channel of a frame.
  void write(double seconds, const std::function<double(size_t frame)>& sample) {
    const size_t frames = static_cast<size_t>(std::llround(seconds * rate_));
    // At 48000 Hz this is 480 frames. The rate must be at least 100, or the chunk would be empty
    // and the loop would not advance.
    const size_t chunk = rate_ / 100;  // 10 ms
    const auto start = std::chrono::steady_clock::now();
    std::vector<int16_t> pcm;
    for (size_t done = 0; done < frames;) {
      const size_t n = std::min(chunk, frames - done);
      pcm.clear();
      for (size_t f = 0; f < n; ++f) {
        // The frame number runs on across calls through written_, so two tones of the same pitch
        // in a row join without a jump in phase. The clamp keeps the conversion below inside 16
        // bits: 1.0 gives 32767, -1.0 gives -32767 and 0.5 gives 16384.
        const double v = std::clamp(sample(written_ + f), -1.0, 1.0);
        for (unsigned c = 0; c < channels_; ++c)
          pcm.push_back(static_cast<int16_t>(std::lround(v * 32767.0)));
      }
      const char* bytes = reinterpret_cast<const char*>(pcm.data());
      size_t left = pcm.size() * sizeof(int16_t);
      // A pipe may take part of a chunk, so the rest is offered again. An error gives up the whole
      // call without counting the current chunk in written_.
      while (left > 0) {
        const ssize_t w = ::write(fd_, bytes, left);
        if (w <= 0) return;
        bytes += w;
        left -= static_cast<size_t>(w);
      }
      done += n;
      written_ += n;
      // Each wake-up time is reckoned from the start, not from the previous chunk, so late
      // wake-ups do not add up. After 960 frames at 48000 Hz it is start plus 20 ms.
      std::this_thread::sleep_until(start + std::chrono::microseconds(done * 1000000 / rate_));
    }
  }
  void tone(double seconds, double amplitude, double hz = 440.0) {
    write(seconds, [&](size_t f) {
      return amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(f) / rate_);
    });
  }
  void silence(double seconds) {
    write(seconds, [](size_t) { return 0.0; });
  }

 private:
  int fd_ = -1;
  unsigned rate_, channels_;
  size_t written_ = 0;
};

struct CommandResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Runs a program (no shell) with `environment` (the process's own when
// empty) and gives back its exit status and output.
inline CommandResult run_command(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& environment = {}) {
  CommandResult result;
  // Output goes to files because nothing reads it until the program has ended; with pipes, a
  // program that filled one would block while waitpid waited for it.
  char out_path[] = "/tmp/voxtari-test-out.XXXXXX";
  char err_path[] = "/tmp/voxtari-test-err.XXXXXX";
  const int out_fd = ::mkstemp(out_path);
  const int err_fd = ::mkstemp(err_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args, envs;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);
  pid_t pid = -1;
  // The program is looked up on this process's PATH, even when another environment is passed to
  // it. If it cannot be started, the status stays -1 and both texts are empty.
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(),
                     environment.empty() ? environ : envs.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  ::close(err_fd);
  // Opening the file anew reads from its beginning. The descriptor from mkstemp shares its
  // position with the child, which has moved it to the end of what it wrote.
  auto slurp = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    return text.str();
  };
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

// A child process whose standard output is read line by line; killed when
// the object goes.
class LineChild {
 public:
  explicit LineChild(const std::vector<std::string>& argv) {
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on descriptor
    // 1 does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    // The write end is closed here too, so that reads report the end of output once the child is
    // gone. After a failed start that happens at once, and next_line returns nothing.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~LineChild() {
    // The kill comes first, since waitpid would otherwise wait for a child that may run for ever.
    // The wait then reaps it, leaving no zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // A copy would kill the same process and close the same descriptor a second time.
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  // The next line (without its end), or nothing after `limit` or at the end.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Buffered lines are served before the clock is looked at. If one read brings "a\nb\nc", two
      // calls return "a" and "b", and "c" stays until its line end arrives.
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd p{out_, POLLIN, 0};
      // Each wait gets what is left of the limit, so a child that trickles out partial lines
      // cannot extend it.
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Reads lines until one equals `line`; false when none did in time.
  bool wait_for(const std::string& line, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // All the lines skipped on the way share one limit.
      auto next = next_line(left);
      if (!next) return false;
      // Kept whether it matches or not, so that a failing test can show how far the child got.
      last_ = *next;
      if (*next == line) return true;
    }
  }
  const std::string& last_line() const { return last_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_, last_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer from
    // getenv. An empty old_ means the variable was not set, which differs from being set to an
    // empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the object, as a string literal
  // does.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace voxtari::test
