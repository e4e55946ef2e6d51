#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace voxtari::app {

// What the program was started to do.
enum class Invocation {
  run,      // no arguments: the desktop program
  hidden,   // --hidden: the desktop program, its main window closed to the tray
  toggle,   // --toggle: press the running program's shortcut
  help,     // --help or -h
  version,  // --version
};

// Reads the arguments after the program's name: none, or exactly one of the
// options above. Anything else fails with a text naming it.
//
// Thread safety: pure.
Result<Invocation> parse_command_line(std::span<const std::string_view> arguments);

// The --help text, several lines, each ending in a line break.
//
// Thread safety: pure.
std::string usage_text();

}  // namespace voxtari::app
