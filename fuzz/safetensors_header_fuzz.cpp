// The safetensors header: whatever the bytes, parsing ends in a file or an
// error, and every tensor it accepts lies inside the input with the size its
// shape asks for.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "speech/safetensors_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxtari::speech;
  const auto bytes = std::as_bytes(std::span(data, size));
  const auto file = SafetensorsFile::parse(bytes);
  if (!file) return 0;
  for (const auto& [name, tensor] : file->tensors()) {
    voxtari::fuzz::expect(tensor.bytes.data() >= bytes.data() &&
                              tensor.bytes.data() + tensor.bytes.size() <= bytes.data() + size,
                          "a tensor lies inside the input");
    uint64_t count = 1;
    for (const int64_t dimension : tensor.shape) count *= static_cast<uint64_t>(dimension);
    voxtari::fuzz::expect(count * element_size(tensor.type) == tensor.bytes.size(),
                          "a tensor's bytes are its shape's size");
    if (!tensor.bytes.empty()) {
      (void)element_as_float(tensor, 0);
      (void)element_as_float(tensor, tensor.element_count() - 1);
    }
  }
  return 0;
}
