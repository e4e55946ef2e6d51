#pragma once
// Small model files written by the speech tests themselves: safetensors
// files from a list of tensors, byte-level vocabularies, scratch folders.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace voxtari::speech::fixtures {

// A safetensors file: the header text as given, then `data`.
inline std::string safetensors_bytes(const std::string& header, const std::string& data) {
  std::string bytes;
  uint64_t size = header.size();
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  return bytes + header + data;
}

struct FixtureTensor {
  std::string name;
  std::string dtype = "F32";
  std::vector<int64_t> shape;
};

// A well-formed file holding the tensors back to back, each element of an
// F32 tensor i.25 for its index i, F16/BF16 elements zero.
inline std::string safetensors_of(const std::vector<FixtureTensor>& tensors) {
  std::string header = "{\"__metadata__\":{\"format\":\"pt\"}";
  std::string data;
  for (const FixtureTensor& tensor : tensors) {
    int64_t count = 1;
    std::string shape;
    for (const int64_t dimension : tensor.shape) {
      count *= dimension;
      if (!shape.empty()) shape += ',';
      shape += std::to_string(dimension);
    }
    const size_t begin = data.size();
    const int width = tensor.dtype == "F32" || tensor.dtype == "I32" ? 4
                      : tensor.dtype == "I64"                        ? 8
                                                                     : 2;
    for (int64_t i = 0; i < count; ++i) {
      if (tensor.dtype == "F32") {
        const float value = static_cast<float>(i) + 0.25f;
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (int b = 0; b < 4; ++b) data.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
      } else {
        data.append(static_cast<size_t>(width), '\0');
      }
    }
    header += ",\"" + tensor.name + "\":{\"dtype\":\"" + tensor.dtype + "\",\"shape\":[" + shape +
              "],\"data_offsets\":[" + std::to_string(begin) + "," + std::to_string(data.size()) +
              "]}";
  }
  return safetensors_bytes(header + "}", data);
}

// GPT-2's byte-level spelling of one byte.
inline std::string byte_spelling(uint8_t byte) {
  const auto printable = [](int b) {
    return (b >= '!' && b <= '~') || (b >= 0xa1 && b <= 0xac) || (b >= 0xae && b <= 0xff);
  };
  char32_t code_point = byte;
  if (!printable(byte)) {
    code_point = 256;
    for (int b = 0; b < byte; ++b)
      if (!printable(b)) ++code_point;
  }
  std::string text;
  if (code_point < 0x80) {
    text.push_back(static_cast<char>(code_point));
  } else {
    text.push_back(static_cast<char>(0xc0 | (code_point >> 6)));
    text.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  }
  return text;
}

// vocab.json of the 256 bytes (id = byte value) and the given merged tokens
// after them, in byte-level spelling.
inline std::string byte_vocabulary_json(const std::vector<std::string>& merged_spellings = {}) {
  std::string json = "{";
  int id = 0;
  const auto add = [&](const std::string& spelling) {
    std::string escaped;
    for (const char c : spelling) {
      if (c == '"' || c == '\\') escaped.push_back('\\');
      escaped.push_back(c);
    }
    if (id != 0) json += ',';
    json += '"';
    json += escaped;
    json += "\":";
    json += std::to_string(id);
    ++id;
  };
  for (int byte = 0; byte < 256; ++byte) add(byte_spelling(static_cast<uint8_t>(byte)));
  for (const std::string& spelling : merged_spellings) add(spelling);
  return json + "}";
}

// A folder of its own under the temporary folder, removed at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("voxtari-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// The real openai/whisper-tiny folder, when the environment names one.
inline std::optional<std::filesystem::path> whisper_tiny_folder() {
  const char* folder = std::getenv("VOXTARI_TEST_WHISPER_TINY");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::filesystem::path(folder);
}

}  // namespace voxtari::speech::fixtures

#define VOXTARI_REQUIRE_WHISPER_TINY(folder)                                                     \
  const auto folder##_or = ::voxtari::speech::fixtures::whisper_tiny_folder();                   \
  if (!folder##_or)                                                                              \
    GTEST_SKIP() << "VOXTARI_TEST_WHISPER_TINY is not set: point it at a folder holding "        \
                    "openai/whisper-tiny (config.json, tokenizer.json, model.safetensors, ...)"; \
  const std::filesystem::path folder = *folder##_or
