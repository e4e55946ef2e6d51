#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace voxtari::shell {

// One file compiled into the program: its path below the table's root
// ("/index.html"), its MIME type, its content compressed with Brotli and the
// size of the content once decompressed. Tables are generated at build time
// by tools/embed_files.
struct EmbeddedFile {
  std::string_view path;
  std::string_view mime_type;
  std::span<const unsigned char> brotli;
  std::size_t size;
};

}  // namespace voxtari::shell
