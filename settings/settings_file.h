#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace voxtari::settings {

// $XDG_CONFIG_HOME/voxtari/settings.json, or ~/.config/voxtari/settings.json
// when that variable is not set (or not absolute).
//
// Thread safety: as read_env.
std::filesystem::path default_settings_path();

// The program's settings file: one JSON object of named sections, so that
// each part of the program keeps its own settings beside the others'. Read
// once; every save writes the whole file anew, atomically and open to its
// owner only (replace_private_file).
//
// Thread safety: every member may be called from any thread.
class SettingsFile {
 public:
  // A missing file is an empty one. A file that cannot be read or is not a
  // JSON object is refused: every section starts from its defaults and
  // problem() says why in one line. The first save moves such a file aside
  // (to the same name with ".broken" added) instead of losing it.
  explicit SettingsFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  // Empty when the file was read or did not exist.
  std::string problem() const;
  // The section as stored; null when there is none.
  nlohmann::json section(std::string_view name) const;
  // Replaces one section and writes the file; on failure the file and the
  // section stay as they were.
  Result<void> save_section(std::string_view name, nlohmann::json value);

 private:
  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  nlohmann::json document_ = nlohmann::json::object();
  std::string problem_;
  bool broken_on_disk_ = false;
};

}  // namespace voxtari::settings
