// posix_spawn with three pipes and a pidfd, all polled together, so that a
// program that neither reads its input nor ends is killed at its limit
// instead of stalling the paste queue.
#include "platform/linux/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/unique_fd.h"

extern char** environ;

namespace voxtari::platform::posix {
namespace {

using Clock = std::chrono::steady_clock;

using Fd = UniqueFd;

struct Pipe {
  Fd read, write;
};

// Close-on-exec keeps the parent's ends out of the child. If it inherited the write end of its own
// input, it would never see end of file there.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return failure(std::string("cannot create a pipe: ") + std::strerror(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view current(*entry);
    // The name keeps its '=', so that an extra "PATHS=x" does not replace "PATH=/bin": the
    // comparison is with "PATH=".
    const auto name = current.substr(0, current.find('=') + 1);
    bool replaced = false;
    for (const auto& e : extra) replaced = replaced || e.compare(0, name.size(), name) == 0;
    if (!replaced) merged.emplace_back(current);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The result points into `strings`, which must stay alive and unchanged until the spawn. The
// closing null ends the list, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Needs a non-blocking descriptor: the loop stops on EAGAIN, where a blocking read would hang once
// the pipe is empty.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    return n == 0 || (errno != EAGAIN && errno != EINTR);  // true: closed
  }
}

}  // namespace

// A program that exits with a nonzero status still counts as a result; failure means it could not
// be started or had to be killed.
Result<ProgramRun> run_program(const std::vector<std::string>& argv, const std::string& input,
                               std::chrono::milliseconds limit,
                               const std::vector<std::string>& environment) {
  if (argv.empty()) return failure("no program to run");
  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!in) return failure(in.error());
  if (!out) return failure(out.error());
  if (!err) return failure(err.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  // The child must not die of our signal dispositions or keep our mask.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags, posix_spawn ignores both signal sets.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = merged_environment(environment);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(env);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0].c_str(), &actions, &attributes,
                                     arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) return failure("cannot run " + argv[0] + ": " + std::strerror(spawned));
  // The parent drops its copies of the child's ends; with the write ends still open here, the
  // output pipes would never report end of file.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (int fd : {in->write.get(), out->read.get(), err->read.get()})
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  ProgramRun run;
  size_t written = 0;
  // With nothing to send, closing at once lets a program that reads its input see the end.
  if (input.empty()) in->write.reset();
  const auto deadline = Clock::now() + limit;
  bool ended = false;
  int status = 0;
  while (!ended) {
    pollfd fds[4];
    nfds_t count = 0;
    if (in->write.get() >= 0) fds[count++] = {in->write.get(), POLLOUT, 0};
    if (out->read.get() >= 0) fds[count++] = {out->read.get(), POLLIN, 0};
    if (err->read.get() >= 0) fds[count++] = {err->read.get(), POLLIN, 0};
    if (exited.get() >= 0) fds[count++] = {exited.get(), POLLIN, 0};
    // The cast drops fractions, so 0.6 ms left counts as 0 and ends the loop. Poll therefore never
    // gets a negative timeout, which would mean waiting for ever.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    // Without a pidfd (old kernels) the exit is looked for every 20 ms.
    const int wait_ms = exited.get() >= 0 ? static_cast<int>(left) : 20;
    // Which descriptors became ready is not looked at: each open one is tried below, and being
    // non-blocking costs at most an EAGAIN.
    if (::poll(fds, count, wait_ms) < 0 && errno != EINTR) break;

    if (in->write.get() >= 0) {
      // A pipe may take only part of the input. If 65536 of 100000 bytes fit, `written` becomes
      // 65536, the next write gives EAGAIN, and the other 34464 wait for a later round.
      while (written < input.size()) {
        const ssize_t n = ::write(in->write.get(), input.data() + written, input.size() - written);
        if (n <= 0) {
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
          written = input.size();  // the program stopped reading: it gets what it took
          break;
        }
        written += static_cast<size_t>(n);
      }
      if (written >= input.size()) in->write.reset();
    }
    // A stream that has closed leaves the poll set, since its hang-up would otherwise wake every
    // poll at once.
    if (out->read.get() >= 0 && drain(out->read.get(), run.output)) out->read.reset();
    if (err->read.get() >= 0 && drain(err->read.get(), run.errors)) err->read.reset();
    // Returns 0 while the program runs. Checking after the reads leaves a gap in which it can
    // write and exit, hence the final drains below.
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    ended = waited == pid;
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return failure(argv[0] + " did not finish within " + std::to_string(limit.count()) + " ms");
  }
  // What it wrote just before it ended; a daemon it left behind may keep the
  // pipes open, so nothing more is waited for.
  if (out->read.get() >= 0) drain(out->read.get(), run.output);
  if (err->read.get() >= 0) drain(err->read.get(), run.errors);
  // Real exit statuses run from 0 to 255, so -1 cannot be mistaken for one.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Without a newline, find gives npos and the whole text is the line. Errors that begin with a
// newline give an empty first line, so the exit status is reported instead.
std::string describe_failure(const std::string& program, const ProgramRun& run) {
  std::string line = run.errors.substr(0, run.errors.find('\n'));
  if (!line.empty()) return program + ": " + line;
  if (run.exit_status < 0) return program + " was ended by a signal";
  return program + " failed with status " + std::to_string(run.exit_status);
}

}  // namespace voxtari::platform::posix
