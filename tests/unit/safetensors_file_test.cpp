/*
 * Checks how model files are read, from mapping a file into memory through parsing the safetensors
 * header to widening narrow floats. Most parser tests build a file as a string and hand over a
 * view of it, while the mapping and open tests write real files to a scratch folder. Parsed
 * tensors point into the bytes they were read from, so that buffer, or the mapping behind an
 * opened file, has to outlive them.
 */
#include "speech/safetensors_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "platform/mapped_file.h"
#include "speech_fixtures.h"

namespace {

using namespace voxtari;
using namespace voxtari::speech;
using fixtures::safetensors_bytes;
using fixtures::safetensors_of;
using fixtures::ScratchFolder;

// A view, not a copy: the string must stay alive and unchanged while a parsed file or its tensors
// are in use, so don't pass a temporary whose result is kept.
std::span<const std::byte> as_bytes(const std::string& bytes) {
  return std::as_bytes(std::span(bytes.data(), bytes.size()));
}

TEST(MappedFile, MapsTheWholeFileAndAnEmptyOneToNothing) {
  ScratchFolder folder("mapped-file");
  std::string content(70000, '\0');
  // 31 is odd, so each run of 256 bytes holds every byte value once and a shifted or repeated part
  // of the mapping would show up in the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  auto mapped = platform::MappedFile::open(folder.write("data.bin", content));
  ASSERT_TRUE(mapped) << mapped.error();
  // The bytes are read through the moved-to object, so the move has to carry the mapping along
  // without unmapping it.
  platform::MappedFile moved = std::move(*mapped);
  ASSERT_EQ(moved.bytes().size(), content.size());
  EXPECT_EQ(std::memcmp(moved.bytes().data(), content.data(), content.size()), 0);

  // Kept apart from the large file because mmap refuses a length of zero; an empty file must still
  // open and give an empty span.
  auto empty = platform::MappedFile::open(folder.write("empty.bin", ""));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->bytes().empty());

  const auto missing = platform::MappedFile::open(folder.path() / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing.bin"), std::string::npos) << missing.error();
  // A directory exists and can be opened for reading on POSIX systems, yet it must be refused as a
  // file.
  const auto directory = platform::MappedFile::open(folder.path());
  EXPECT_FALSE(directory);
}

TEST(Safetensors, ReadsEachTypeInPlace) {
  // 1.5 and -2 in each narrow type, a scalar, an empty tensor; the data is
  // at an odd position, so nothing may assume alignment.
  const std::string header = R"({"__metadata__":{"format":"pt"},)"
                             R"("h":{"dtype":"F16","shape":[2],"data_offsets":[0,4]},)"
                             R"("b":{"dtype":"BF16","shape":[1,2],"data_offsets":[4,8]},)"
                             R"("f":{"dtype":"F32","shape":[],"data_offsets":[8,12]},)"
                             R"("e":{"dtype":"F32","shape":[3,0],"data_offsets":[12,12]}} )";
  const float pi = 3.14159f;
  const auto pi_bits = std::bit_cast<uint32_t>(pi);
  // Little-endian pairs: 0x3e00 and 0xc000 are 1.5 and -2 as F16, then 0x3fc0 and 0xc000 are the
  // same values as BF16. The four bytes of pi follow at offset 8, where "f" expects them.
  std::string data = {'\x00', '\x3e', '\x00', '\xc0', '\xc0', '\x3f', '\x00', '\xc0'};
  for (int b = 0; b < 4; ++b) data.push_back(static_cast<char>(pi_bits >> (8 * b)));
  const std::string file = safetensors_bytes(header, data);

  auto parsed = SafetensorsFile::parse(as_bytes(file));
  ASSERT_TRUE(parsed) << parsed.error();
  // The header has five keys, but __metadata__ describes the file and is not counted or found as a
  // tensor.
  EXPECT_EQ(parsed->size(), 4u);
  const Tensor* half = parsed->find("h");
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->type, TensorType::f16);
  EXPECT_EQ(half->shape, std::vector<int64_t>{2});
  // The data begins after the 8-byte length and the header, and "h" has offset 0. Comparing
  // addresses, not contents, proves that nothing was copied.
  EXPECT_EQ(half->bytes.data(), as_bytes(file).data() + 8 + header.size());
  EXPECT_EQ(element_as_float(*half, 0), 1.5f);
  EXPECT_EQ(element_as_float(*half, 1), -2.0f);
  const Tensor* brain = parsed->find("b");
  ASSERT_NE(brain, nullptr);
  float widened[2];
  widen_to_floats(*brain, widened);
  EXPECT_EQ(widened[0], 1.5f);
  EXPECT_EQ(widened[1], -2.0f);
  ASSERT_NE(parsed->find("f"), nullptr);
  // An empty shape is a scalar: the product over no dimensions is 1. In "e" below, [3,0] gives 0
  // elements and an empty span of data.
  EXPECT_EQ(parsed->find("f")->element_count(), 1u);
  EXPECT_EQ(element_as_float(*parsed->find("f"), 0), pi);
  ASSERT_NE(parsed->find("e"), nullptr);
  EXPECT_EQ(parsed->find("e")->element_count(), 0u);
  EXPECT_EQ(parsed->find("__metadata__"), nullptr);
  EXPECT_EQ(parsed->find("missing"), nullptr);
}

TEST(Safetensors, WidensHalvesExactly) {
  // The edges of the half format: 0x7bff is the largest finite value, 0x0001 and 0x03ff the
  // smallest and largest subnormals, and 0x0400 the smallest normal one.
  const struct {
    uint16_t bits;
    float value;
  } cases[] = {{0x3c00, 1.0f},       {0xc000, -2.0f}, {0x7bff, 65504.0f}, {0x0001, 0x1p-24f},
               {0x03ff, 0x3ffp-24f}, {0x8000, -0.0f}, {0x7c00, INFINITY}, {0x0400, 0x1p-14f}};
  for (const auto& c : cases) {
    EXPECT_EQ(half_to_float(c.bits), c.value) << std::hex << c.bits;
    // -0.0f == 0.0f holds, so the comparison above would miss a lost sign on 0x8000.
    EXPECT_EQ(std::signbit(half_to_float(c.bits)), std::signbit(c.value)) << std::hex << c.bits;
  }
  // NaN equals nothing, itself included, so it can't be a row of the table.
  EXPECT_TRUE(std::isnan(half_to_float(0x7e00)));
  EXPECT_EQ(bfloat16_to_float(0x3f80), 1.0f);
  EXPECT_TRUE(std::isnan(bfloat16_to_float(0x7fc0)));
}

TEST(Safetensors, RefusesEveryBrokenLayoutWithItsReason) {
  // Shape and offsets are pasted in as raw JSON text, so a row can hold values no integer type
  // could, such as a fraction or 2^64.
  const auto entry = [](const std::string& dtype, const std::string& shape,
                        const std::string& offsets) {
    return "{\"dtype\":\"" + dtype + "\",\"shape\":" + shape + ",\"data_offsets\":" + offsets + "}";
  };
  const std::string eight(8, '\0');
  // Two rows overflow at different steps. 2^32 * 2^32 * 16 is already too large as an element
  // count, while 2^62 elements fit until the 4 bytes of an F32 make them 2^64. In "cut short", the
  // file is 8 + 2 bytes and loses its last one; the length of eight 0xff bytes would wrap around
  // if 8 were added to it unchecked.
  const struct {
    const char* what;
    std::string file;
    const char* error;
  } cases[] = {
      {"shorter than the length", std::string(5, '\0'), "shorter than the header length"},
      {"header longer than the file", safetensors_bytes("{}", "").substr(0, 9), "cut short"},
      {"a length near 2^64", std::string(8, '\xff') + "{}", "cut short"},
      {"not JSON", safetensors_bytes("{\"a\":", ""), "not valid JSON"},
      {"not an object", safetensors_bytes("[1,2]", ""), "not a JSON object"},
      {"an I64 tensor", safetensors_bytes("{\"ids\":" + entry("I64", "[1]", "[0,8]") + "}", eight),
       "tensor \"ids\" has dtype I64, which is not supported"},
      {"no dtype", safetensors_bytes(R"({"x":{"shape":[1],"data_offsets":[0,4]}})", eight),
       "has no dtype"},
      {"a negative dimension",
       safetensors_bytes("{\"x\":" + entry("F32", "[-1]", "[0,4]") + "}", eight),
       "not a non-negative integer"},
      {"a fractional dimension",
       safetensors_bytes("{\"x\":" + entry("F32", "[1.5]", "[0,4]") + "}", eight),
       "not a non-negative integer"},
      {"a shape whose product overflows",
       safetensors_bytes("{\"x\":" + entry("F32", "[4294967296,4294967296,16]", "[0,0]") + "}",
                         eight),
       "does not fit in 64 bits"},
      {"a product that overflows only with the element size",
       safetensors_bytes("{\"x\":" + entry("F32", "[4611686018427387904]", "[0,0]") + "}", eight),
       "does not fit in 64 bits"},
      {"offsets backwards",
       safetensors_bytes("{\"x\":" + entry("F32", "[1]", "[4,0]") + "}", eight),
       "end before they begin"},
      {"offsets outside the data",
       safetensors_bytes("{\"x\":" + entry("F32", "[1]", "[8,12]") + "}", eight),
       "ends at byte 12 of the data, which holds only 8"},
      {"offsets past 2^64",
       safetensors_bytes("{\"x\":" + entry("F32", "[1]", "[0,18446744073709551616]") + "}", eight),
       "not byte positions"},
      {"a span that is not the shape's size",
       safetensors_bytes("{\"x\":" + entry("F32", "[1]", "[0,8]") + "}", eight),
       "spans 8 bytes, but its shape and F32 need 4"},
      {"overlapping tensors",
       safetensors_bytes("{\"a\":" + entry("F32", "[1]", "[0,4]") +
                             ",\"b\":" + entry("F16", "[2]", "[2,6]") + "}",
                         eight),
       "tensors \"a\" and \"b\" overlap"},
      {"one pair of offsets",
       safetensors_bytes("{\"x\":" + entry("F32", "[1]", "[4]") + "}", eight),
       "no data_offsets pair"},
  };
  for (const auto& c : cases) {
    const auto parsed = SafetensorsFile::parse(as_bytes(c.file));
    // Stops the test here, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.what << ": " << parsed.error();
  }
}

TEST(Safetensors, OpenedFileKeepsItsMappingAndNamesThePathInErrors) {
  ScratchFolder folder("safetensors");
  const auto path =
      folder.write("model.safetensors", safetensors_of({{"w", "F32", {2, 3}}, {"b", "BF16", {3}}}));
  auto opened = SafetensorsFile::open(path);
  ASSERT_TRUE(opened) << opened.error();
  SafetensorsFile moved = std::move(*opened);
  // Looked up after the move, so the tensors and the mapping they point into must both have moved
  // along.
  const Tensor* weight = moved.find("w");
  ASSERT_NE(weight, nullptr);
  EXPECT_EQ(weight->shape, (std::vector<int64_t>{2, 3}));
  // Element i of an F32 fixture holds i + 0.25, so the last of the 2 * 3 elements is 5.25.
  EXPECT_EQ(element_as_float(*weight, 5), 5.25f);
  // "w" was written first, yet "b" comes first: iteration goes by name, not by position in the
  // file.
  EXPECT_EQ(moved.tensors().begin()->first, "b");

  const auto broken = SafetensorsFile::open(folder.write("broken.safetensors", "12345"));
  ASSERT_FALSE(broken);
  // rfind from position 0 can match only at the start, so the message must begin with the path.
  EXPECT_EQ(broken.error().rfind(folder.path().string() + "/broken.safetensors: ", 0), 0u)
      << broken.error();
  EXPECT_FALSE(SafetensorsFile::open(folder.path() / "none.safetensors"));
}

}  // namespace
