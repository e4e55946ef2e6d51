#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace voxtari::platform {

// A file created for writing without following a symbolic link at its final
// path component, so a link planted at a fixed name in a shared folder cannot
// redirect the write. An existing regular file is replaced (truncated); any
// other kind of file is refused. Errors are the operating system's text.
//
// Thread safety: one thread at a time per object.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  Result<void> write(std::span<const std::byte> bytes);
  // Closes the file and reports what the close found (for example a full disk).
  Result<void> close();

 private:
  explicit OutputFile(intptr_t handle) : handle_(handle) {}
  // A file descriptor or a Windows file handle; -1 when closed.
  intptr_t handle_ = -1;
};

}  // namespace voxtari::platform
