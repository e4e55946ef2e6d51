/*
 * Runs a command-line tool through run_program and turns a run that never completed into a
 * one-line error, while describe_failure words the case where the tool ran but ended badly.
 */
#include "platform/linux/wayland_tool.h"

#include <cstring>

namespace voxtari::platform::wayland {

Result<ProgramExit> run_tool(const std::vector<std::string>& arguments, const std::string& input,
                             std::chrono::milliseconds limit) {
  const ProgramRequest request{.arguments = arguments,
                               .input = input,
                               .time_limit = limit,
                               .environment_use = ProgramEnvironment::inherited_plus,
                               .environment = {"LC_ALL=C.UTF-8"}};
  auto run = run_program(request);
  if (run) return std::move(*run);
  // `arguments` may be empty, and front() on an empty vector is undefined, so the name falls back
  // to an empty string.
  const std::string tool = arguments.empty() ? std::string() : arguments.front();
  const ProgramFailure& why = run.error();
  switch (why.step) {
    case ProgramFailure::Step::pipes:
      return failure(std::string("cannot create a pipe: ") + std::strerror(why.error_number));
    case ProgramFailure::Step::start:
    case ProgramFailure::Step::wait:
      return failure("cannot run " + tool + ": " + std::strerror(why.error_number));
    // These two steps leave the switch and get their wording from failure_text, which also
    // receives the request.
    case ProgramFailure::Step::no_program:
    case ProgramFailure::Step::time_limit:
      break;
  }
  return failure(failure_text(request, why));
}

std::string describe_failure(const std::string& tool, const ProgramExit& exit) {
  // Without a newline find() returns npos and substr keeps the whole output; output that starts
  // with a newline counts as empty.
  std::string line = exit.errors.substr(0, exit.errors.find('\n'));
  if (!line.empty()) return tool + ": " + line;
  if (exit.ended_by_signal) return tool + " was ended by a signal";
  return tool + " failed with status " + std::to_string(exit.status);
}

}  // namespace voxtari::platform::wayland
