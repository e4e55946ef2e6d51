#pragma once
// Running the Wayland command-line tools (wl-copy, wl-paste) and
// wording their failures. Internal to the Linux platform code.

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/child_process.h"

namespace voxtari::platform::wayland {

// Runs `arguments` (the tool looked up in PATH) in the UTF-8 locale, in
// which the tools read and write text, writing `input` to it and killing it
// when `limit` passes first. Errors: "cannot run {tool}: {message}", "{tool}
// did not finish within {limit} ms", "cannot create a pipe: {message}".
//
// Thread safety: any thread; blocks.
Result<ProgramExit> run_tool(const std::vector<std::string>& arguments, const std::string& input,
                             std::chrono::milliseconds limit);

// The first line of a tool's error output, or how it ended when it wrote
// none, for a failure text.
//
// Thread safety: pure.
std::string describe_failure(const std::string& tool, const ProgramExit& exit);

}  // namespace voxtari::platform::wayland
