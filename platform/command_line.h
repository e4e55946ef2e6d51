#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace voxtari::platform {

// The program's arguments after its name, as UTF-8. On Windows the narrow
// `argv` is in the ANSI code page, which cannot hold every file name (a
// Japanese one on an English system), so the wide command line is read
// instead; elsewhere `argv` is taken as it is.
//
// Thread safety: any thread.
Result<std::vector<std::string>> program_arguments(int argc, char** argv);

// Makes the console show the UTF-8 that the program writes to standard
// output and standard error; nothing where the terminal takes UTF-8 anyway.
//
// Thread safety: call once at the start of main, before other threads.
void use_utf8_console();

}  // namespace voxtari::platform
