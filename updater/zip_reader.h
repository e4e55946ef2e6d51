#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace voxtari::updater {

// An entry of a ZIP archive as its central directory lists it.
struct ZipEntry {
  std::string name;
  uint64_t size = 0;  // unpacked
};

// Reads the entries of an update's ZIP archive, from whichever library this
// system's build has (libzip on Linux, zlib on Windows). Errors begin
// "cannot read the update archive: ".
//
// Thread safety: one object per thread.
class ZipReader {
 public:
  // `bytes` must outlive the reader.
  static Result<std::unique_ptr<ZipReader>> open(std::span<const std::byte> bytes);
  static Result<std::unique_ptr<ZipReader>> open(const std::filesystem::path& file);

  virtual ~ZipReader() = default;
  virtual const std::vector<ZipEntry>& entries() const = 0;
  // The unpacked bytes of entry `index`, checked against the sizes (and
  // where the library can, the CRC-32) the archive gives.
  virtual Result<std::vector<std::byte>> read(size_t index) = 0;
};

}  // namespace voxtari::updater
