#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/read_whole_file.h"
#include "core/result.h"

namespace voxtari::settings {

// $XDG_CONFIG_HOME/voxtari/settings.json, or ~/.config/voxtari/settings.json
// when that variable is not set (or not absolute); on Windows
// %APPDATA%\Voxtari\settings.json.
//
// Thread safety: as read_env.
std::filesystem::path default_settings_path();

// How many objects and arrays a settings file may nest, the file's own object
// counted: far more than any section needs, and few enough that copying and
// writing the document out (which recurse per level) stay shallow.
inline constexpr size_t kMaxSettingsNesting = 64;

// The program's settings file: one JSON object of named sections, so that
// each part of the program keeps its own settings beside the others'. Read
// once; every save writes the whole file anew, atomically and open to its
// owner only (replace_private_file), through a symbolic link when the file is
// one.
//
// Thread safety: every member may be called from any thread.
class SettingsFile {
 public:
  using ReadFile = std::function<Result<std::string>(const std::filesystem::path&)>;

  // A missing file is an empty one. Otherwise every section starts from its
  // defaults, and problem() says why in one line, when the file
  // - is not a JSON object, or nests deeper than kMaxSettingsNesting: the
  //   first save moves it aside (to the same name with ".broken" added, or
  //   ".broken.1", ".broken.2"... when that is taken) instead of losing it;
  // - cannot be read (no permission, a folder, an I/O error): it is left as it
  //   is, since it may well hold the user's settings, and every save is
  //   refused.
  // `read` reads the file; tests give their own.
  explicit SettingsFile(std::filesystem::path path, const ReadFile& read = read_whole_file);

  const std::filesystem::path& path() const { return path_; }
  // Empty when the file was read or did not exist.
  std::string problem() const;
  // The section as stored; null when there is none.
  nlohmann::json section(std::string_view name) const;
  // Replaces one section and writes the file; on failure the file and the
  // section stay as they were.
  Result<void> save_section(std::string_view name, nlohmann::json value);

 private:
  enum class OnDisk { kUsable, kBroken, kUnreadable };

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  nlohmann::json document_ = nlohmann::json::object();
  std::string problem_;
  OnDisk on_disk_ = OnDisk::kUsable;
  std::string unreadable_reason_;
};

}  // namespace voxtari::settings
