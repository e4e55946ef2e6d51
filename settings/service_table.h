#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/transcriber.h"
#include "settings/service_settings.h"

namespace voxtari::settings {

// Whether a service takes an API key.
enum class KeyNeed {
  kNone,
  kRequired,
  kOptional,  // sent when one is kept (a local server may want none)
};

// One transcription service the user can choose. Adding an engine is one
// entry here and one pipeline::Transcriber: the panel builds its list and its
// rows from the entries, the keyring keeps a key under "<id>-api-key", and
// the history names the transcriber. An engine on this computer, say, takes
// no key and no URL but a model (model = true, default_model its id), and its
// transcriber's unavailable() tells the page while the model is not there yet.
struct ServiceEntry {
  std::string_view id = {};     // as settings.json stores it; never renamed
  std::string_view label = {};  // as the panel and the history show it
  KeyNeed key = KeyNeed::kNone;
  std::string_view key_label = {};      // the keyring item's label; with a key only
  bool url = false;                     // the panel asks for a URL
  bool model = false;                   // ... a model name
  bool language = false;                // ... the spoken language
  std::string_view default_model = {};  // when the settings name none
  bool local_model = false;             // ... the on-device engine's model
  // The service's transcriber from the settings and the kept key (nullopt:
  // none). An error says what is missing and what to do.
  Result<std::shared_ptr<pipeline::Transcriber>> (*make)(
      const ServiceSettings& settings, const std::optional<std::string>& key) = nullptr;
};

// Every service, the default first.
//
// Thread safety: pure.
std::span<const ServiceEntry> service_table();
const ServiceEntry& default_service();
const ServiceEntry* find_service(std::string_view id);

// The table as the page reads it: [{id, label, key: "none" | "required" |
// "optional", url, model, language, defaultModel}].
//
// Thread safety: pure.
nlohmann::json services_json();

// The texts that say what to do when the chosen service cannot work.
inline constexpr const char* kNeedsOpenAiKey =
    "OpenAI の API キーが未設定です。設定の「文字起こしサービス」で入力してください";
inline constexpr const char* kNeedsCompatibleUrl =
    "OpenAI 互換サーバーの URL が未設定です。設定の「文字起こしサービス」で入力してください";

}  // namespace voxtari::settings
