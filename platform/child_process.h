#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace voxtari::platform {

// Which environment a program gets.
enum class ProgramEnvironment {
  inherited,       // this process's own
  inherited_plus,  // this process's own, with the entries given added or replaced
  replaced,        // only the entries given
};

// How a program's standard output and error are collected.
enum class ProgramOutput {
  // Apart and whole: what it answers, and what it says went wrong.
  apart,
  // Together, in the order written, keeping only the last 8 KiB: enough for
  // the line that says why it failed, however much it wrote before.
  tail_together,
};

// A program to run and wait for.
struct ProgramRequest {
  // The program (a path, or a name looked up in PATH) and its arguments; no
  // shell reads them.
  std::vector<std::string> arguments{};
  // Written to its standard input, which is then closed; when empty, its
  // standard input reads nothing.
  std::string input{};
  // Killed when it has not ended by then; none waits for as long as it runs.
  std::optional<std::chrono::milliseconds> time_limit{};
  ProgramEnvironment environment_use = ProgramEnvironment::inherited;
  // "NAME=value" entries, as `environment_use` says.
  std::vector<std::string> environment{};
  ProgramOutput output = ProgramOutput::apart;
};

// How a program that was waited for ended.
struct ProgramExit {
  // Its exit status; 128 plus the signal's number when a signal ended it.
  int status = 0;
  bool ended_by_signal = false;
  // Its standard output; with `ProgramOutput::tail_together`, the end of its
  // output and errors together.
  std::string output{};
  // Its standard error; empty with `ProgramOutput::tail_together`.
  std::string errors{};
};

// Why a program could not be run to its end.
struct ProgramFailure {
  enum class Step {
    no_program,  // the request names none
    pipes,       // its pipes could not be made
    start,       // it could not be started
    wait,        // the wait for it failed
    time_limit,  // it did not end within its time limit and was killed
  };
  Step step = Step::no_program;
  // The C library's error number (errno, or what posix_spawn gave back); 0
  // for `no_program` and `time_limit`.
  int error_number = 0;
};

// Runs a program and waits for it to end, writing its input and collecting
// its output as the request says. A program that leaves something running
// behind it which still holds its output open (a service a package started,
// the copy of itself wl-copy leaves serving the clipboard) does not keep the
// caller waiting once the program itself has ended.
//
// Thread safety: any thread; blocks until the program ends.
tl::expected<ProgramExit, ProgramFailure> run_program(const ProgramRequest& request);

// A failure in the form of the system's errors: "{program}: {message} (os
// error {code})" when it could not be started or waited for, "{message} (os
// error {code})" when its pipes could not be made.
//
// Thread safety: pure.
std::string failure_text(const ProgramRequest& request, const ProgramFailure& failure);

// The first and the last line of `text` that hold more than blanks, without
// their line ends; empty when there is none.
//
// Thread safety: pure.
std::string first_line(std::string_view text);
std::string last_line(std::string_view text);

}  // namespace voxtari::platform
