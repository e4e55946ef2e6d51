// posix_spawn with a pipe per stream and a pidfd, all polled together, so
// that a program that neither reads its input nor ends is killed at its
// limit, and one that has ended is not waited for past what it already wrote.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.h"
#include "platform/child_process.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace voxtari::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Fd = posix::UniqueFd;
using Step = ProgramFailure::Step;

constexpr size_t kTailBytes = size_t{8} << 10;
// Once the program has ended, what is already in a pipe is still read, but
// no more than this: whatever it left behind may go on writing for ever.
constexpr size_t kAfterEndBytes = size_t{1} << 20;
// Without a pidfd (old kernels) the program's end is looked for this often.
constexpr int kExitPollMs = 20;

struct Pipe {
  Fd read{-1};
  Fd write{-1};
};

using PipeResult = tl::expected<Pipe, ProgramFailure>;

PipeResult make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return tl::unexpected(ProgramFailure{Step::pipes, errno});
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The program must not die of our signal dispositions or keep our mask.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string_view entry_name(std::string_view entry) {
  return entry.substr(0, entry.find('=') + 1);
}

std::vector<std::string> environment_for(const ProgramRequest& request) {
  if (request.environment_use == ProgramEnvironment::replaced) return request.environment;
  std::vector<std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view current(*entry);
    bool replaced = false;
    if (request.environment_use == ProgramEnvironment::inherited_plus)
      for (const std::string& added : request.environment)
        replaced = replaced || entry_name(added) == entry_name(current);
    if (!replaced) merged.emplace_back(current);
  }
  if (request.environment_use == ProgramEnvironment::inherited_plus)
    merged.insert(merged.end(), request.environment.begin(), request.environment.end());
  return merged;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// One of the program's output streams, read as it comes.
class Collector {
 public:
  Collector(Fd from, std::string& into, bool tail_only)
      : from_(std::move(from)), into_(into), tail_only_(tail_only) {
    if (from_.get() >= 0) set_nonblocking(from_.get());
  }

  int fd() const { return from_.get(); }

  // Reads what is there now, stopping after `budget` bytes when one is given;
  // closes the stream once it has ended or fails.
  void read_ready(size_t* budget = nullptr) {
    char buffer[4096];
    while (from_.get() >= 0) {
      const ssize_t n = ::read(from_.get(), buffer, sizeof buffer);
      if (n > 0) {
        keep(buffer, static_cast<size_t>(n));
        if (budget && (*budget -= std::min(*budget, static_cast<size_t>(n))) == 0) from_.reset();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) from_.reset();
      return;
    }
  }

 private:
  void keep(const char* data, size_t size) {
    into_.append(data, size);
    if (tail_only_ && into_.size() > kTailBytes) into_.erase(0, into_.size() - kTailBytes);
  }

  Fd from_;
  std::string& into_;
  bool tail_only_;
};

// A write to a program that has stopped reading raises SIGPIPE, which would
// end this whole process: it is held back on this thread for the write, and
// the one the write raised is taken back before it is let through again.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHeld() {
    const int saved = errno;
    if (!was_pending_) {
      const timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = saved;
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_, previous_;
  bool was_pending_ = false;
};

// Writes the program's input as far as its pipe takes it now; closes the
// pipe when all is written or the program stopped reading (it gets what it
// took).
void write_ready(Fd& to, const std::string& input, size_t& written) {
  if (to.get() < 0) return;
  const SigpipeHeld held;
  while (to.get() >= 0 && written < input.size()) {
    const ssize_t n = ::write(to.get(), input.data() + written, input.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      break;
    }
  }
  to.reset();
}

}  // namespace

tl::expected<ProgramExit, ProgramFailure> run_program(const ProgramRequest& request) {
  if (request.arguments.empty()) return tl::unexpected(ProgramFailure{Step::no_program, 0});
  const bool apart = request.output == ProgramOutput::apart;
  const bool feeds = !request.input.empty();
  PipeResult in = feeds ? make_pipe() : PipeResult(Pipe{});
  PipeResult out = make_pipe();
  PipeResult err = apart ? make_pipe() : PipeResult(Pipe{});
  if (!in) return tl::unexpected(in.error());
  if (!out) return tl::unexpected(out.error());
  if (!err) return tl::unexpected(err.error());

  SpawnSetup spawn;
  if (feeds)
    posix_spawn_file_actions_adddup2(&spawn.actions, in->read.get(), STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, (apart ? err : out)->write.get(), STDERR_FILENO);

  std::vector<std::string> arguments = request.arguments;
  std::vector<std::string> environment = environment_for(request);
  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  pid_t child = -1;
  // glibc reports a failed exec here rather than in the child.
  const int spawned =
      ::posix_spawnp(&child, argv[0], &spawn.actions, &spawn.attributes, argv.data(), envp.data());
  if (spawned != 0) return tl::unexpected(ProgramFailure{Step::start, spawned});
  in->read.reset();
  out->write.reset();
  err->write.reset();

  ProgramExit result;
  Collector output(std::move(out->read), result.output, !apart);
  Collector errors(std::move(err->read), result.errors, false);
  Fd& input = in->write;
  if (input.get() >= 0) set_nonblocking(input.get());
  size_t written = 0;
  const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  const auto deadline = request.time_limit ? std::optional(Clock::now() + *request.time_limit)
                                           : std::optional<Clock::time_point>();

  int status = 0;
  for (;;) {
    const pid_t waited = ::waitpid(child, &status, WNOHANG);
    if (waited == child) break;
    if (waited < 0 && errno != EINTR) return tl::unexpected(ProgramFailure{Step::wait, errno});
    int wait_ms = exited.get() >= 0 ? -1 : kExitPollMs;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return tl::unexpected(ProgramFailure{Step::time_limit, 0});
      }
      wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
    }
    pollfd watched[4];
    nfds_t count = 0;
    if (input.get() >= 0) watched[count++] = {input.get(), POLLOUT, 0};
    if (output.fd() >= 0) watched[count++] = {output.fd(), POLLIN, 0};
    if (errors.fd() >= 0) watched[count++] = {errors.fd(), POLLIN, 0};
    if (exited.get() >= 0) watched[count++] = {exited.get(), POLLIN, 0};
    // A poll that fails for want of memory must not turn into a busy loop.
    if (::poll(watched, count, wait_ms) < 0 && errno != EINTR) ::poll(nullptr, 0, kExitPollMs);
    write_ready(input, request.input, written);
    output.read_ready();
    errors.read_ready();
  }

  // What it wrote just before it ended; whatever it left behind may keep the
  // pipes open, so nothing more is waited for.
  size_t output_budget = kAfterEndBytes;
  size_t errors_budget = kAfterEndBytes;
  output.read_ready(&output_budget);
  errors.read_ready(&errors_budget);
  result.ended_by_signal = WIFSIGNALED(status);
  result.status = result.ended_by_signal ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return result;
}

std::string failure_text(const ProgramRequest& request, const ProgramFailure& failure) {
  const std::string program = request.arguments.empty() ? "" : request.arguments.front();
  switch (failure.step) {
    case Step::no_program:
      return "no program to run";
    case Step::pipes:
      return os_error(failure.error_number).value();
    case Step::start:
    case Step::wait:
      return os_error(program, failure.error_number).value();
    case Step::time_limit:
      return program + " did not finish within " +
             std::to_string(request.time_limit.value_or(std::chrono::milliseconds(0)).count()) +
             " ms";
  }
  return {};
}

namespace {

bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

std::string first_line(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!is_blank_line(line)) return trimmed(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

std::string last_line(std::string_view text) {
  while (!text.empty()) {
    const size_t start = text.rfind('\n', text.size() - 1);
    const std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    if (!is_blank_line(line)) return trimmed(line);
    if (start == std::string_view::npos) break;
    text.remove_suffix(text.size() - start);
  }
  return {};
}

}  // namespace voxtari::platform
