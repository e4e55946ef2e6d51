/*
 * Gives the hub tests a scratch folder tied to an object's lifetime, whole-file reading and
 * writing, and repeatable test bytes.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace voxtari::hub::testing {

// A fresh folder that goes away with the object.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "voxtari-hub-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the buffer, so pattern is the real path only
    // after the call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    // The error code keeps remove_all from throwing a filesystem error out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates missing parent folders and replaces an existing file.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Bytes that no piece of them repeats, so that a shifted or spliced copy
// never matches.
inline std::string numbered_bytes(size_t count, unsigned seed = 1) {
  std::string bytes(count, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low byte of such a generator repeats after 256 steps.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline constexpr const char* kWhisperConfig = R"({"model_type": "whisper", "d_model": 384})";

}  // namespace voxtari::hub::testing
