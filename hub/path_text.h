#pragma once

#include <filesystem>
#include <string>

namespace voxtari::hub {

// A path in a text, as UTF-8 on every system: on Windows path::string()
// would use the system's code page and throws for a name it cannot hold.
//
// Thread safety: pure.
inline std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A UTF-8 text as a path on every system.
//
// Thread safety: pure.
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace voxtari::hub
