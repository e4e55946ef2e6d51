#pragma once
// Running a helper program (wtype, wl-copy, wl-paste) and waiting for it.
// Internal to the Linux platform code.

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"

namespace voxtari::platform::posix {

struct ProgramRun {
  int exit_status = -1;  // -1 when a signal ended it
  std::string output;    // what it wrote on standard output
  std::string errors;    // what it wrote on standard error, for the failure text
};

// Starts `argv` (argv[0] looked up in PATH, no shell), writes `input` to its
// standard input and closes it, and waits until it exits, killing it when
// `limit` passes first. `environment` entries ("NAME=value") are added to or
// replace the process's own. Output is collected only until the program
// exits: a child that leaves a daemon behind (wl-copy does) holding the
// pipes does not keep the caller waiting.
//
// Thread safety: any thread; blocks.
Result<ProgramRun> run_program(const std::vector<std::string>& argv, const std::string& input,
                               std::chrono::milliseconds limit,
                               const std::vector<std::string>& environment = {});

// The first line of a program's error output, or how it ended when it wrote
// none, for a failure text.
//
// Thread safety: pure.
std::string describe_failure(const std::string& program, const ProgramRun& run);

}  // namespace voxtari::platform::posix
