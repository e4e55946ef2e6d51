// Systems where this build cannot start other programs yet: every run fails
// at its start, and the texts say so. The output's line helpers are left out
// until a caller on such a system needs them.
#include "platform/child_process.h"

namespace voxtari::platform {

tl::expected<ProgramExit, ProgramFailure> run_program(const ProgramRequest& request) {
  return tl::unexpected(ProgramFailure{.step = request.arguments.empty()
                                                   ? ProgramFailure::Step::no_program
                                                   : ProgramFailure::Step::start,
                                       .error_number = 0});
}

std::string failure_text(const ProgramRequest& request, const ProgramFailure&) {
  const std::string program = request.arguments.empty() ? "a program" : request.arguments.front();
  return "Starting " + program + " is not available on this system";
}

}  // namespace voxtari::platform
