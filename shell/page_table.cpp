/*
 * Finds a file by comparing paths exactly, entry by entry, and returns a freshly decompressed
 * copy.
 */
#include "shell/page_table.h"

#include <brotli/decode.h>

namespace voxtari::shell {

std::optional<ServedFile> PageTable::find(std::string_view path) const {
  for (const EmbeddedFile& file : files_) {
    if (file.path != path) continue;
    ServedFile served{std::string(file.mime_type), std::string(file.size, '\0')};
    // Holds the buffer's room going in and the bytes written coming out; a shorter result than
    // recorded is refused too.
    size_t size = file.size;
    if (file.size > 0 &&
        (BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                 reinterpret_cast<uint8_t*>(served.content.data())) !=
             BROTLI_DECODER_RESULT_SUCCESS ||
         size != file.size))
      return std::nullopt;
    return served;
  }
  return std::nullopt;
}

}  // namespace voxtari::shell
