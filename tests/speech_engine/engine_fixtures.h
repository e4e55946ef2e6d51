#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The model folder and the recorded references the engine's tests share.

inline std::filesystem::path test_data(const std::string& name) {
  return std::filesystem::path(VOXTARI_SPEECH_ENGINE_TEST_DATA) / name;
}

// The spoken test set: tests/speech/clips/<id>.wav, tests/speech/reference/<model>/<id>.json.
inline std::filesystem::path speech_set(const std::string& name) {
  return std::filesystem::path(VOXTARI_SPEECH_TEST_SET) / name;
}

inline std::vector<std::string> spoken_clip_ids() {
  std::vector<std::string> ids;
  for (int i = 1; i <= 15; ++i) ids.push_back((i < 10 ? "ja0" : "ja") + std::to_string(i));
  return ids;
}

// A model's folder: the one the variable names, else the one the test
// fixture fetched (VOXTARI_TEST_MODELS/<name>), else empty.
inline std::filesystem::path test_model_folder(const char* variable,
                                               [[maybe_unused]] const char* name) {
  if (const char* folder = std::getenv(variable)) return folder;
#ifdef VOXTARI_TEST_MODELS
  const std::filesystem::path fetched = std::filesystem::path(VOXTARI_TEST_MODELS) / name;
  std::error_code error;
  if (std::filesystem::exists(fetched, error)) return fetched;
#endif
  return "";
}

// VOXTARI_TEST_WHISPER_TINY: a folder of openai/whisper-tiny, or empty.
inline std::filesystem::path whisper_tiny_folder() {
  return test_model_folder("VOXTARI_TEST_WHISPER_TINY", "whisper-tiny");
}

// VOXTARI_TEST_WHISPER_SMALL: a folder of openai/whisper-small, or empty.
inline std::filesystem::path whisper_small_folder() {
  return test_model_folder("VOXTARI_TEST_WHISPER_SMALL", "whisper-small");
}

#define SKIP_WITHOUT_WHISPER_TINY()  \
  if (whisper_tiny_folder().empty()) \
  GTEST_SKIP() << "VOXTARI_TEST_WHISPER_TINY is not set: it names a folder of openai/whisper-tiny"

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Little-endian float32 values, as numpy's tofile writes them.
inline std::vector<float> read_floats(const std::filesystem::path& path) {
  const std::string bytes = file_bytes(path);
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// The samples of a 16-bit mono WAV file, in [-1, 1).
inline std::vector<float> read_wav(const std::filesystem::path& path) {
  const std::string bytes = file_bytes(path);
  std::vector<float> samples;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      const size_t count = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      for (size_t i = 0; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, bytes.data() + at + 8 + 2 * i, 2);
        samples.push_back(s / 32768.0f);
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return samples;
}
