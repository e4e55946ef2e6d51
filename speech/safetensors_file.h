#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/mapped_file.h"

namespace voxtari::speech {

// The element types the engine reads; a file holding any other is refused.
enum class TensorType { f32, f16, bf16 };

// "F32", "F16", "BF16": the names the file format uses.
//
// Thread safety: pure.
std::string_view tensor_type_name(TensorType type);
// 4 or 2.
//
// Thread safety: pure.
size_t element_size(TensorType type);

struct Tensor {
  TensorType type;
  std::vector<int64_t> shape;
  std::span<const std::byte> bytes;  // inside the mapping, alignment not guaranteed beyond 1

  // The product of the shape (1 for a scalar's empty shape).
  size_t element_count() const { return bytes.size() / element_size(type); }
};

// A .safetensors file: an 8-byte little-endian header length, a JSON header
// naming each tensor's dtype, shape and byte range, then the data. Nothing is
// copied: tensors are views into the file's bytes, which a file opened here
// keeps mapped for as long as the object (or the one it is moved into) lives.
//
// Thread safety: const members may be called from any number of threads.
class SafetensorsFile {
 public:
  // Maps the file, then parses it; errors start with the path.
  static Result<SafetensorsFile> open(const std::filesystem::path& path);
  // Checks the 8-byte little-endian header length against the file, the JSON header, every
  // entry's dtype (others are refused by name), shape (non-negative, product fits), and
  // data_offsets (begin<=end, inside the data area, end-begin == product*element size, no two
  // tensors overlapping). "__metadata__" is skipped. The bytes must outlive the result.
  static Result<SafetensorsFile> parse(std::span<const std::byte> whole_file);  // no copy

  const Tensor* find(std::string_view name) const;
  size_t size() const { return tensors_.size(); }  // tensor count
  // Every tensor by name, in name order.
  const std::map<std::string, Tensor, std::less<>>& tensors() const { return tensors_; }

 private:
  SafetensorsFile() = default;

  std::optional<platform::MappedFile> mapping_;
  std::map<std::string, Tensor, std::less<>> tensors_;
};

// Widening to float. Half and bfloat16 are exact in float; NaN and infinity
// stay what they are.
//
// Thread safety: pure.
float half_to_float(uint16_t bits);
float bfloat16_to_float(uint16_t bits);
// Element i of the tensor (row-major), read byte by byte whatever the
// alignment. i must be below element_count().
float element_as_float(const Tensor& tensor, size_t i);
// All elements into `out`, which must hold element_count() floats.
void widen_to_floats(const Tensor& tensor, std::span<float> out);

}  // namespace voxtari::speech
