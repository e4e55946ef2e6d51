#pragma once

#include <string_view>

namespace voxtari {

// Where progress lines (standard output) and operator-only failures
// (standard error) go. Each call writes one whole line.
//
// Thread safety: implementations accept calls from any thread at once; lines
// never interleave.
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
};

// The process's own standard output and error, flushed after every line.
Console& process_console();

}  // namespace voxtari
