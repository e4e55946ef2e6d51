/*
 * Keeps the settings document in memory and mirrors it to one JSON file. The constructor reads the
 * file once; section then answers from memory, and save_section changes a copy, writes it and only
 * then adopts it. A file that was refused sets broken_on_disk_, which makes the next save rename
 * it before writing.
 */
#include "settings/settings_file.h"

#include <system_error>

#include "core/read_whole_file.h"
#include "pipeline/transcription_endpoint.h"
#include "platform/private_file.h"

namespace voxtari::settings {

std::filesystem::path default_settings_path() {
  std::filesystem::path base;
  if (auto config = pipeline::read_env("XDG_CONFIG_HOME");
      config && !config->empty() && std::filesystem::path(*config).is_absolute())
    base = *config;
  else
    base = std::filesystem::path(pipeline::read_env("HOME").value_or("")) / ".config";
  return base / "voxtari" / "settings.json";
}

SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {
  std::error_code error;
  // symlink_status does not follow links, so a link whose target is gone counts as present and is
  // refused as unreadable instead of being taken for a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path_, error))) return;
  const auto refuse = [&](const std::string& why) {
    problem_ =
        "設定ファイルを使えないため既定の設定で動きます（" + path_.string() + ": " + why + "）";
    broken_on_disk_ = true;
  };
  auto text = read_whole_file(path_);
  if (!text) {
    refuse(text.error());
    return;
  }
  // With exceptions off, bad JSON comes back as a discarded value, which has to be tested before
  // the type.
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded())
    refuse("JSON として読めません");
  else if (!parsed.is_object())
    refuse("JSON のオブジェクトではありません");
  else
    document_ = std::move(parsed);
}

std::string SettingsFile::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

nlohmann::json SettingsFile::section(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = document_.find(name);
  return found == document_.end() ? nlohmann::json() : *found;
}

Result<void> SettingsFile::save_section(std::string_view name, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  nlohmann::json next = document_;
  next[std::string(name)] = std::move(value);
  if (broken_on_disk_) {
    std::error_code error;
    std::filesystem::rename(path_, path_.string() + ".broken", error);
    if (error) return failure(path_.string() + ": " + error.message());
    // Cleared once the rename has succeeded, so that later saves do not move the good file aside.
    broken_on_disk_ = false;
  }
  // The `replace` handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw. Non-ASCII text is written as it is, not as escapes.
  const std::string text =
      next.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (auto written = platform::replace_private_file(path_, text); !written) return written;
  document_ = std::move(next);
  return {};
}

}  // namespace voxtari::settings
