#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace voxtari::updater::testing {

// An entry for write_zip, with the faults an archive may carry in place of
// the true values.
struct ZipItem {
  std::string name;
  std::string content;
  bool deflate = true;
  uint16_t flags = 0x0800;  // the name is UTF-8
  std::optional<uint16_t> method = std::nullopt;
  std::optional<uint32_t> crc = std::nullopt;
  std::optional<uint32_t> size = std::nullopt;  // the unpacked size both headers give
  std::optional<std::string> local_name = std::nullopt;
  size_t cut_packed = 0;  // bytes taken off the end of the packed data
};

// A ZIP archive of `items` in order, deflated through zlib where asked.
std::string write_zip(const std::vector<ZipItem>& items);

}  // namespace voxtari::updater::testing
