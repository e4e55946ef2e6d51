/*
 * Maps a whole file read-only into memory and ties the view's lifetime to a movable object.
 * Opening goes from file handle to mapping object to view, and the two handles are closed on every
 * way out, while the view passes to the returned object. From then on the pointer and size travel
 * together: a move hands both over and clears the source, so one object at a time unmaps a given
 * view.
 */
#include <windows.h>

#include <string>

#include "platform/mapped_file.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {
namespace {

// Closes its handle at scope end, so each early return in open() cleans up. It accepts both
// failure values, as CreateFileW returns INVALID_HANDLE_VALUE and CreateFileMappingW null.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  const std::string shown = windows::to_utf8(path.native()).value_or("the file");
  // FILE_SHARE_DELETE lets a model folder be replaced while an old model is
  // still mapped, as unlinking does on POSIX.
  const OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return windows::windows_error(shown, GetLastError());
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return failure(shown + ": not a regular file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return windows::windows_error(shown, GetLastError());
  if (size.QuadPart == 0) return MappedFile();
  // Matters where size_t is 32 bits: a file of 5368709120 bytes exceeds SIZE_MAX there, and the
  // cast at the end would cut its size short.
  if (static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX)
    return failure(shown + ": too large to map");
  // A mapping of an empty file fails, hence the early return above.
  const OwnedHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (mapping.get() == nullptr) return windows::windows_error(shown, GetLastError());
  // The view keeps the mapping and the file alive after both handles close.
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return windows::windows_error(shown, GetLastError());
  return MappedFile(static_cast<const std::byte*>(view), static_cast<size_t>(size.QuadPart));
}

// Safe to repeat, since the pointer is null after the first call; moved-from objects rely on this
// in the destructor.
void MappedFile::unmap() noexcept {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  unmap();
}

}  // namespace voxtari::platform
