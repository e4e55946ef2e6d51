// Any bytes as an update archive for the ZIP reader of the Windows build
// (zlib), built here on Linux so that the sanitizers watch its parsing. Every
// entry it lists and reads must come back with exactly the size it listed.

#include <cstddef>
#include <span>

#include "fuzz_support.h"
#include "updater/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxtari;
  const std::span bytes(reinterpret_cast<const std::byte*>(data), size);
  auto archive = updater::ZipReader::open(bytes);
  if (!archive) {
    fuzz::expect(archive.error().starts_with("cannot read the update archive: "),
                 "a refusal says it is the archive");
    return 0;
  }
  const auto& entries = (*archive)->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entries that claim more than the input could hold unpacked are skipped,
    // so that one does not spend the fuzzer's memory.
    if (entries[i].size > (size_t{64} << 20)) continue;
    auto content = (*archive)->read(i);
    if (content) fuzz::expect(content->size() == entries[i].size, "an entry has its listed size");
  }
  return 0;
}
