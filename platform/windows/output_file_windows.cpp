/*
 * Opens a regular file for writing, writes bytes to it and closes it, with one owner for the
 * handle throughout. The value -1 marks an object that owns nothing, as after a move or a close.
 * Callers who need to know that closing succeeded must call close, since the destructor drops that
 * result.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/output_file.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {
namespace {

HANDLE as_handle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  const std::string shown = windows::to_utf8(path.native()).value_or("the file");
  // A link already there is refused without opening it at all; the check
  // on the handle below catches one planted in between.
  if (const DWORD attributes = GetFileAttributesW(path.c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return failure("not a regular file: " + shown);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction at the final
  // component itself instead of its target; the type check below refuses it.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return windows::windows_error(GetLastError());
  // Takes ownership at once, so each early return below closes the handle.
  OutputFile file(reinterpret_cast<intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return windows::windows_error(GetLastError());
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return failure("not a regular file: " + shown);
  // OPEN_ALWAYS leaves old content in place, so the file is emptied only here, after the checks:
  // the position is still 0, and the end is set there.
  if (!SetEndOfFile(handle)) return windows::windows_error(GetLastError());
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(as_handle(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
}

Result<void> OutputFile::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so large spans go out in steps of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr))
      return windows::windows_error(GetLastError());
    bytes = bytes.subspan(written);
  }
  return {};
}

Result<void> OutputFile::close() {
  const HANDLE handle = as_handle(handle_);
  // Cleared before closing, so that the destructor does not close the handle a second time, even
  // when CloseHandle fails.
  handle_ = -1;
  if (!CloseHandle(handle)) return windows::windows_error(GetLastError());
  return {};
}

}  // namespace voxtari::platform
