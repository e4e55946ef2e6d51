#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_file.h"

namespace voxtari::shell {

struct ServedFile {
  std::string mime_type;
  std::string content;
};

// Serves a compiled-in table by path ("/index.html"), decompressing on each
// request. A path that is not in the table, or whose content does not
// decompress, is not found.
//
// Thread safety: any thread; the table is immutable.
class PageTable {
 public:
  explicit PageTable(std::span<const EmbeddedFile> files) : files_(files) {}

  std::optional<ServedFile> find(std::string_view path) const;

 private:
  std::span<const EmbeddedFile> files_;
};

}  // namespace voxtari::shell
