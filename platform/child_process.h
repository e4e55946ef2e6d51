#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace voxtari::platform {

// How a program that was waited for ended.
struct ProgramExit {
  // Its exit status; 128 plus the signal's number when a signal ended it.
  int status = 0;
  // The end of what it wrote to standard output and error together (the
  // last 8 KiB at most): enough for the line that says why it failed.
  std::string output_tail;
};

// Runs a program from an argument list (no shell reads it; the first
// argument is its absolute path) and waits for it to end. Its standard input
// reads nothing; its output is collected into `output_tail`, not shown.
// `environment` is its whole environment as "NAME=value" texts; null passes
// this process's own. A program that leaves something running behind it
// which still holds its output open (a service a package started) does not
// keep the caller waiting once the program itself has ended. Errors: the
// system's text when it cannot be started.
//
// Thread safety: any thread; blocks until the program ends.
Result<ProgramExit> run_program(const std::vector<std::string>& arguments,
                                const std::vector<std::string>* environment = nullptr);

// The first and the last line of `text` that hold more than blanks, without
// their line ends; empty when there is none.
//
// Thread safety: pure.
std::string first_line(std::string_view text);
std::string last_line(std::string_view text);

}  // namespace voxtari::platform
