#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace voxtari::platform {

// A whole file mapped read-only into memory, so that model weights of
// hundreds of megabytes are paged in on use instead of copied. An empty file
// maps to an empty span (no mapping is made). The bytes stay where they are
// when the object is moved, so spans into them survive a move; they end with
// the last owner. Changing the file while it is mapped is not supported.
//
// Thread safety: open() from any thread; bytes() is const and may be read
// from any number of threads at once.
class MappedFile {
 public:
  // Errors name the path: "{path}: {system text} (os error {code})".
  static Result<MappedFile> open(const std::filesystem::path& path);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::byte> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::byte* data, size_t size) : data_(data), size_(size) {}
  void unmap() noexcept;

  const std::byte* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace voxtari::platform
