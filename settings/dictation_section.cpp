#include "settings/dictation_section.h"

#include <cmath>

namespace voxtari::settings {
namespace {

constexpr double kDefaultAutoStopSeconds = 5;
constexpr int kDefaultSilenceThreshold = 1000;

std::string unusable(std::string_view key, const nlohmann::json& value) {
  return "Settings: dictation." + std::string(key) + " is unusable (" +
         value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "); the default stands";
}

}  // namespace

DictationSection read_dictation_section(const nlohmann::json& section) {
  DictationSection read{std::string(kDefaultShortcut),
                        {{"autoStopDuration", kDefaultAutoStopSeconds},
                         {"silenceThreshold", kDefaultSilenceThreshold},
                         {"pushToTalk", false}},
                        {}};
  if (section.is_null()) return read;
  if (!section.is_object()) {
    read.problems.push_back("Settings: the dictation section is not an object; defaults stand");
    return read;
  }
  const auto field = [&](std::string_view key, auto usable, auto store) {
    const auto found = section.find(key);
    if (found == section.end()) return;
    if (usable(*found))
      store(*found);
    else
      read.problems.push_back(unusable(key, *found));
  };
  field(
      "shortcut",
      [](const nlohmann::json& v) { return v.is_string() && !v.get<std::string>().empty(); },
      [&](const nlohmann::json& v) { read.shortcut = v.get<std::string>(); });
  field(
      "autoStopDuration",
      [](const nlohmann::json& v) {
        return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= 0;
      },
      [&](const nlohmann::json& v) { read.controller_settings["autoStopDuration"] = v; });
  field(
      "silenceThreshold",
      [](const nlohmann::json& v) {
        return v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 32767;
      },
      [&](const nlohmann::json& v) { read.controller_settings["silenceThreshold"] = v; });
  field(
      "pushToTalk", [](const nlohmann::json& v) { return v.is_boolean(); },
      [&](const nlohmann::json& v) { read.controller_settings["pushToTalk"] = v; });
  return read;
}

}  // namespace voxtari::settings
