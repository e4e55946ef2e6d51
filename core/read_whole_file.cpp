#include "core/read_whole_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/os_error.h"

namespace voxtari {

namespace {

std::FILE* open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
  // The narrow functions take the ANSI code page, which cannot name every
  // folder (a Japanese one on an English system); the path is UTF-16 already.
  return ::_wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_for_reading(path), &std::fclose);
  if (!file) return os_error(errno);
  std::string bytes;
  // Recordings run to tens of megabytes: one allocation of the right size
  // instead of a doubling series. The size is only a hint; a file that grows
  // or shrinks meanwhile is read to its actual end.
  std::error_code ignored;
  if (const auto size = std::filesystem::file_size(path, ignored); !ignored)
    bytes.reserve(static_cast<size_t>(size));
  char buffer[1 << 16];
  for (;;) {
    errno = 0;
    const size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return os_error(errno ? errno : EIO);
  return bytes;
}

}  // namespace voxtari
