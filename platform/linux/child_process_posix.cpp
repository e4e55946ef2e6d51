/*
 * Runs a program to its end while keeping the last 8 KiB of its output, and picks single lines out
 * of text. run_program gives the child one pipe for both standard output and standard error, then
 * alternates between reading it and asking whether the child has ended. It returns normally only
 * when the pipe is done with and the child has been reaped. first_line and last_line share no
 * state with it.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "platform/child_process.h"
#include "platform/linux/unique_fd.h"

extern char** environ;

namespace voxtari::platform {
namespace {

constexpr size_t kTailBytes = size_t{8} << 10;
// Once the program has ended, what is already in the pipe is still read, but
// no more than this: whatever it left behind may go on writing for ever.
constexpr size_t kAfterEndBytes = size_t{1} << 20;

using Descriptor = posix::UniqueFd;

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Appends first and cuts the front afterwards: 8000 bytes held plus 500 new ones make 8500, so the
// oldest 308 go. The cut counts bytes and may fall inside a line or a multi-byte character.
void keep_tail(std::string& tail, const char* data, size_t size) {
  tail.append(data, size);
  if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
}

bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

Result<ProgramExit> run_program(const std::vector<std::string>& arguments,
                                const std::vector<std::string>* environment) {
  if (arguments.empty()) return failure("no program to run");
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Null hands the child this process's own environment; an empty vector gives it no variables at
  // all.
  if (environment) {
    for (const std::string& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
  Descriptor reading(ends[0]);
  Descriptor writing(ends[1]);
  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, writing.get(), 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, writing.get(), 2);
  pid_t child = 0;
  const int rc = posix_spawn(&child, argv[0], &spawn.actions, nullptr, argv.data(),
                             environment ? envp.data() : environ);
  if (rc != 0) return os_error(arguments[0], rc);
  // The parent's write end has to go, or read would never report the end of the stream: a pipe
  // stays open while anyone holds its write end.
  writing.reset();

  ProgramExit result;
  bool open = true;
  bool ended = false;
  size_t after_end = 0;
  int status = 0;
  char buffer[4096];
  while (open || !ended) {
    if (open) {
      pollfd watch{reading.get(), POLLIN, 0};
      // While the program runs, its end is looked for every 100 ms even when
      // it writes nothing; once it has ended, only what is there is read.
      const int ready = ::poll(&watch, 1, ended ? 0 : 100);
      if (ready < 0 && errno != EINTR) open = false;
      if (ready > 0) {
        const ssize_t n = ::read(reading.get(), buffer, sizeof buffer);
        if (n > 0) {
          keep_tail(result.output_tail, buffer, static_cast<size_t>(n));
          if (ended && (after_end += static_cast<size_t>(n)) > kAfterEndBytes) open = false;
        } else if (n == 0 || errno != EINTR) {
          open = false;
        }
      } else if (ready == 0 && ended) {
        // The child has ended and the pipe is empty. A process it left behind may still hold the
        // write end, so the end of the stream is not waited for.
        open = false;
      }
    }
    if (!ended) {
      // While the pipe is open this only asks, so that reading goes on; once it is closed,
      // blocking until the child ends costs nothing.
      const pid_t waited = ::waitpid(child, &status, open ? WNOHANG : 0);
      if (waited == child) ended = true;
      if (waited < 0 && errno != EINTR) return os_error(arguments[0], errno);
    }
  }
  // An exit code of 3 gives 3; death by signal 9 gives 137, as shells report it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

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
    // The line break found goes along with the blank line after it, so the text shrinks each
    // round: "a\n\n" becomes "a\n", then "a", which is returned.
    const size_t start = text.rfind('\n', text.size() - 1);
    const std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    if (!is_blank_line(line)) return trimmed(line);
    if (start == std::string_view::npos) break;
    text.remove_suffix(text.size() - start);
  }
  return {};
}

}  // namespace voxtari::platform
