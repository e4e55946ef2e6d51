#pragma once
// The dictation's settings in the settings file, for a desktop that shows no
// pages (the pages keep theirs in their own storage and hand them over):
//
//   "dictation": {"shortcut": "CommandOrControl+Space", "autoStopDuration": 5,
//                 "silenceThreshold": 1000, "pushToTalk": false}
//
// The names and defaults are the pages' own: the settings panel's shortcut,
// and the arguments of the controller's dictation_settings command.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace voxtari::settings {

inline constexpr std::string_view kDictationSection = "dictation";
inline constexpr std::string_view kDefaultShortcut = "CommandOrControl+Space";

struct DictationSection {
  std::string shortcut;
  // {autoStopDuration, silenceThreshold, pushToTalk}, each the stored
  // value or its default.
  nlohmann::json controller_settings;
  // One line per value that was there but unusable (its default stands).
  std::vector<std::string> problems;
};

// `section` as SettingsFile::section gives it (null when there is none).
//
// Thread safety: any thread.
DictationSection read_dictation_section(const nlohmann::json& section);

}  // namespace voxtari::settings
