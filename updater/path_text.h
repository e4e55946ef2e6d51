#pragma once

#include <filesystem>
#include <string>

namespace voxtari::updater {

// A path in an error text, as UTF-8 on every system: on Windows,
// path::string() would use the system's code page and throws for a name it
// cannot hold (a user folder in Japanese, say).
//
// Thread safety: pure.
inline std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace voxtari::updater
