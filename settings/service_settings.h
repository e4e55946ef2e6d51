#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "pipeline/local_models.h"
#include "pipeline/text_replacements.h"
#include "pipeline/text_style.h"
#include "pipeline/transcription_endpoint.h"

namespace voxtari::settings {

// The "service" section of the settings file.
struct ServiceSettings {
  std::string service = "local";  // an id of the service table (service_table.h)
  std::string url;                // the compatible server's transcription URL
  std::string model = pipeline::kDefaultWhisperModel;
  std::string language = pipeline::kDefaultLanguage;
  // The engine on this computer's model: a hub repository id or a folder.
  std::string local_model = std::string(pipeline::kDefaultLocalModel);
  bool operator==(const ServiceSettings&) const = default;
};

// The "dictionary" section: words the model should expect, rules that
// rewrite what it heard, and how its text is then written ("textStyle",
// text_style_json.h).
struct Dictionary {
  std::vector<std::string> terms;
  std::vector<pipeline::TextReplacement> replacements;
  pipeline::TextStyle text_style{};
  bool operator==(const Dictionary&) const = default;
};

// From the page or the file, checked; the error says which field is wrong.
// Missing fields take their defaults; an empty model or language too.
//
// Thread safety: pure.
Result<ServiceSettings> read_service_settings(const nlohmann::json& json);
Result<Dictionary> read_dictionary(const nlohmann::json& json);
nlohmann::json to_json(const ServiceSettings& settings);
nlohmann::json to_json(const Dictionary& dictionary);

// The request's prompt made of the terms; empty without terms.
//
// Thread safety: pure.
std::string prompt_of(const Dictionary& dictionary);

}  // namespace voxtari::settings
