/*
 * Turns the bytes of a tensor file into named views and widens their elements to float. open maps
 * the file and passes its bytes to parse, which reads the header length and the JSON, has
 * read_entry check each tensor by itself, then checks the tensors against each other. The views
 * are cut from the data area only after these checks, so a failure gives a message and no partial
 * table. The conversions at the end read through those views and need the underlying bytes to be
 * still there.
 */
#include "speech/safetensors_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace voxtari::speech {
namespace {

using nlohmann::json;

// The reference implementation refuses larger headers; so do we, before
// handing the text to the JSON parser.
constexpr uint64_t kMaxHeaderBytes = 100u << 20;

std::optional<TensorType> type_from_name(std::string_view name) {
  if (name == "F32") return TensorType::f32;
  if (name == "F16") return TensorType::f16;
  if (name == "BF16") return TensorType::bf16;
  return std::nullopt;
}

// Built from the highest byte down, so neither the host's byte order nor alignment matters: 10 01
// 00 00 00 00 00 00 (hex) gives 0x110, 272.
uint64_t read_le64(const std::byte* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | std::to_integer<uint64_t>(bytes[i]);
  return value;
}

uint16_t read_le16(const std::byte* bytes) {
  return static_cast<uint16_t>(std::to_integer<unsigned>(bytes[0]) |
                               (std::to_integer<unsigned>(bytes[1]) << 8));
}

// A non-negative integer that fits in uint64_t; JSON gives larger ones as
// floating point, which is refused with them.
std::optional<uint64_t> as_count(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // For numbers held as signed: -1 falls through to nullopt, as do 2.0 and a string.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return value.get<uint64_t>();
  return std::nullopt;
}

// begin and end count from the start of the data area, not of the file, with end exclusive.
struct Entry {
  std::string name;
  Tensor tensor;
  uint64_t begin = 0, end = 0;
};

// Checks one header entry without looking at the others. tensor.bytes stays empty here; parse
// fills it from begin and end once overlaps are ruled out.
Result<Entry> read_entry(const std::string& name, const json& info, uint64_t data_size) {
  const std::string where = "tensor \"" + name + "\"";
  if (!info.is_object()) return failure(where + " is not described by an object");
  const auto dtype = info.find("dtype");
  if (dtype == info.end() || !dtype->is_string()) return failure(where + " has no dtype");
  const std::string& dtype_name = dtype->get_ref<const std::string&>();
  const auto type = type_from_name(dtype_name);
  if (!type)
    return failure(where + " has dtype " + dtype_name +
                   ", which is not supported (F32, F16 and BF16 are)");

  const auto shape = info.find("shape");
  if (shape == info.end() || !shape->is_array()) return failure(where + " has no shape");
  Entry entry{name, Tensor{*type, {}, {}}};
  // Starting at one element's size makes an empty shape need exactly one element. F32 with shape
  // [2, 3] goes 4, 8, 24.
  uint64_t bytes = element_size(*type);
  for (const json& dimension : *shape) {
    const auto count = as_count(dimension);
    // The shape is stored as int64_t, where a larger count would turn negative.
    if (!count || *count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return failure(where + " has a shape entry that is not a non-negative integer");
    // Dividing first finds the overflow before the multiplication can wrap; the zero test keeps
    // the division defined. After a zero dimension the product stays 0, but one that overflows
    // before a later zero is still refused.
    if (*count != 0 && bytes > std::numeric_limits<uint64_t>::max() / *count)
      return failure(where + " has a shape whose size does not fit in 64 bits");
    bytes *= *count;
    entry.tensor.shape.push_back(static_cast<int64_t>(*count));
  }

  const auto offsets = info.find("data_offsets");
  if (offsets == info.end() || !offsets->is_array() || offsets->size() != 2)
    return failure(where + " has no data_offsets pair");
  const auto begin = as_count((*offsets)[0]);
  const auto end = as_count((*offsets)[1]);
  if (!begin || !end) return failure(where + " has data_offsets that are not byte positions");
  // Must come before the subtraction below, which is unsigned and would wrap.
  if (*begin > *end) return failure(where + " has data_offsets that end before they begin");
  if (*end > data_size)
    return failure(where + " ends at byte " + std::to_string(*end) +
                   " of the data, which holds only " + std::to_string(data_size));
  if (*end - *begin != bytes)
    return failure(where + " spans " + std::to_string(*end - *begin) +
                   " bytes, but its shape and " + dtype_name + " need " + std::to_string(bytes));
  entry.begin = *begin;
  entry.end = *end;
  return entry;
}

}  // namespace

std::string_view tensor_type_name(TensorType type) {
  switch (type) {
    case TensorType::f32:
      return "F32";
    case TensorType::f16:
      return "F16";
    case TensorType::bf16:
      return "BF16";
  }
  return "?";
}

size_t element_size(TensorType type) {
  return type == TensorType::f32 ? 4 : 2;
}

Result<SafetensorsFile> SafetensorsFile::open(const std::filesystem::path& path) {
  VOXTARI_TRY(mapping, platform::MappedFile::open(path));
  auto file = parse(mapping->bytes());
  if (!file) return failure(path.string() + ": " + file.error());
  // The views already point into the mapped bytes, so this move must leave those bytes at the same
  // address.
  file->mapping_.emplace(std::move(*mapping));
  return file;
}

Result<SafetensorsFile> SafetensorsFile::parse(std::span<const std::byte> whole_file) {
  if (whole_file.size() < 8)
    return failure("not a safetensors file: " + std::to_string(whole_file.size()) +
                   " bytes, shorter than the header length");
  const uint64_t header_size = read_le64(whole_file.data());
  const uint64_t available = whole_file.size() - 8;
  // Compared with what follows the length field rather than by adding 8 to header_size, which
  // could wrap for a huge claim. In a 100-byte file, 92 passes and 93 is refused.
  if (header_size > available)
    return failure("the header claims " + std::to_string(header_size) + " bytes, but only " +
                   std::to_string(available) + " follow: the file is cut short");
  if (header_size > kMaxHeaderBytes)
    return failure("the header claims " + std::to_string(header_size) +
                   " bytes, more than any tensor list needs");
  const auto* text = reinterpret_cast<const char*>(whole_file.data() + 8);
  // The final false turns off exceptions: bad JSON comes back as a discarded value, tested next.
  const json header = json::parse(text, text + header_size, nullptr, false);
  if (header.is_discarded()) return failure("the header is not valid JSON");
  if (!header.is_object()) return failure("the header is not a JSON object");

  const std::span<const std::byte> data = whole_file.subspan(8 + header_size);
  std::vector<Entry> entries;
  entries.reserve(header.size());
  for (const auto& [name, info] : header.items()) {
    if (name == "__metadata__") continue;
    VOXTARI_TRY(entry, read_entry(name, info, data.size()));
    entries.push_back(std::move(*entry));
  }
  // Sorted by position, overlap shows between neighbours; empty tensors
  // overlap nothing.
  std::vector<const Entry*> by_position;
  // These pointers refer into entries, which must not grow from here on.
  for (const Entry& entry : entries)
    if (entry.begin != entry.end) by_position.push_back(&entry);
  std::sort(by_position.begin(), by_position.end(),
            [](const Entry* a, const Entry* b) { return a->begin < b->begin; });
  // Neighbours suffice: if each range starts at or after the previous end, the ends rise too. [0,
  // 8) and [4, 12) are refused, [0, 8) and [8, 12) pass, and gaps are accepted.
  for (size_t i = 1; i < by_position.size(); ++i)
    if (by_position[i]->begin < by_position[i - 1]->end)
      return failure("tensors \"" + by_position[i - 1]->name + "\" and \"" + by_position[i]->name +
                     "\" overlap in the data");

  SafetensorsFile file;
  for (Entry& entry : entries) {
    entry.tensor.bytes = data.subspan(entry.begin, entry.end - entry.begin);
    file.tensors_.emplace(std::move(entry.name), std::move(entry.tensor));
  }
  return file;
}

const Tensor* SafetensorsFile::find(std::string_view name) const {
  const auto found = tensors_.find(name);
  return found == tensors_.end() ? nullptr : &found->second;
}

float half_to_float(uint16_t bits) {
  const uint32_t sign = static_cast<uint32_t>(bits & 0x8000u) << 16;
  const uint32_t exponent = (bits >> 10) & 0x1fu;
  uint32_t mantissa = bits & 0x3ffu;
  uint32_t result;
  if (exponent == 0x1f) {
    result = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // Rebiases the exponent from 15 to 127, hence 112: 0x3C00 has exponent 15, which becomes 127,
    // giving 1.0.
    result = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    result = sign;
  } else {
    // Subnormal: shift the leading one into the implicit bit.
    uint32_t shifted_exponent = 113;
    // Ends because the mantissa is not zero here. 0x0001 takes ten shifts, leaving exponent 103,
    // which is 2^-24.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --shifted_exponent;
    }
    result = sign | (shifted_exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  return std::bit_cast<float>(result);
}

float bfloat16_to_float(uint16_t bits) {
  // A bfloat16 is the upper half of a float: 0x3F80 becomes 0x3F800000, 1.0.
  return std::bit_cast<float>(static_cast<uint32_t>(bits) << 16);
}

float element_as_float(const Tensor& tensor, size_t i) {
  const std::byte* at = tensor.bytes.data() + i * element_size(tensor.type);
  switch (tensor.type) {
    case TensorType::f32: {
      uint32_t bits = 0;
      for (int b = 3; b >= 0; --b) bits = (bits << 8) | std::to_integer<uint32_t>(at[b]);
      return std::bit_cast<float>(bits);
    }
    case TensorType::f16:
      return half_to_float(read_le16(at));
    case TensorType::bf16:
      return bfloat16_to_float(read_le16(at));
  }
  return 0;
}

void widen_to_floats(const Tensor& tensor, std::span<float> out) {
  // A shorter out receives only the first elements; a longer one keeps its tail unchanged.
  const size_t count = std::min(out.size(), tensor.element_count());
  // The stored bytes equal the host's floats only on a little-endian machine; memcpy also copes
  // with unaligned data.
  if (tensor.type == TensorType::f32 && std::endian::native == std::endian::little) {
    std::memcpy(out.data(), tensor.bytes.data(), count * sizeof(float));
    return;
  }
  for (size_t i = 0; i < count; ++i) out[i] = element_as_float(tensor, i);
}

}  // namespace voxtari::speech
