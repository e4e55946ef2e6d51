/*
 * Writes console lines to the process's standard output and error through one shared object.
 */
#include "core/console.h"

#include <cstdio>
#include <mutex>

namespace voxtari {
namespace {

class ProcessConsole final : public Console {
 public:
  void out(std::string_view line) override { write(stdout, line); }
  void err(std::string_view line) override { write(stderr, line); }

 private:
  void write(std::FILE* stream, std::string_view line) {
    // One lock for both streams, held until the flush, keeps a line and its newline together.
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
  }

  std::mutex mutex_;
};

}  // namespace

Console& process_console() {
  static ProcessConsole console;
  return console;
}

}  // namespace voxtari
