/*
 * Defines the transcription services a user can choose from and how each one's transcriber is
 * made. Settings are checked against the table by id, and the chosen entry's make function is then
 * called with those settings and the key, if there is one. A make function returns an error when
 * something its service cannot do without is missing, before any request is made. The table is
 * also given out as JSON, without the functions and the labels used for stored keys.
 */
#include "settings/service_table.h"

#include <array>

#include "pipeline/endpoint_transcriber.h"
#include "pipeline/local_models.h"
#include "pipeline/local_transcriber.h"
#include "pipeline/transcription_endpoint.h"

namespace voxtari::settings {
namespace {

using pipeline::TranscriptionEndpoint;
using Made = Result<std::shared_ptr<pipeline::Transcriber>>;

// The labels of the three endpoint services serve twice, in the table and as the name handed to
// the transcriber, so both change together.
constexpr std::string_view kLocalLabel = "このコンピューター（オフライン）";
constexpr std::string_view kOwnLabel = "Voxtari";
constexpr std::string_view kOpenAiLabel = "OpenAI";
constexpr std::string_view kCompatibleLabel = "OpenAI 互換サーバー";

// The key is ignored, and the language is not passed on here either: ServiceConfig::setup puts it
// into the setup itself.
Made make_local(const ServiceSettings& settings, const std::optional<std::string>&) {
  return std::make_shared<pipeline::LocalTranscriber>(pipeline::LocalSpeech::shared(),
                                                      settings.local_model);
}

// Takes nothing from the settings: the model and key stay empty and the language is the default.
// The values are positional, so they must keep the order of TranscriptionEndpoint's members.
Made make_own(const ServiceSettings&, const std::optional<std::string>&) {
  return std::make_shared<pipeline::EndpointTranscriber>(
      TranscriptionEndpoint{TranscriptionEndpoint::Service::kOwn,
                            pipeline::own_transcription_url(),
                            {},
                            {},
                            pipeline::kDefaultLanguage,
                            {}},
      std::string(kOwnLabel));
}

Made make_openai_style(std::string url, const ServiceSettings& settings,
                       const std::optional<std::string>& key, std::string_view label) {
  return std::make_shared<pipeline::EndpointTranscriber>(
      TranscriptionEndpoint{TranscriptionEndpoint::Service::kOpenAi,
                            std::move(url),
                            settings.model,
                            key,
                            settings.language,
                            {}},
      std::string(label));
}

Made make_openai(const ServiceSettings& settings, const std::optional<std::string>& key) {
  // nullopt means that no key is kept. A key that could not be read does not get this far, as
  // setup() returns its own error first.
  if (!key) return failure(kNeedsOpenAiKey);
  return make_openai_style(pipeline::kOpenAiTranscriptionUrl, settings, key, kOpenAiLabel);
}

// Only the URL is required. A missing key is passed on as nullopt, for servers that ask for none.
Made make_compatible(const ServiceSettings& settings, const std::optional<std::string>& key) {
  if (settings.url.empty()) return failure(kNeedsCompatibleUrl);
  return make_openai_style(settings.url, settings, key, kCompatibleLabel);
}

// The first entry is the default service. An id is also what the settings file holds and what the
// name of a stored key is built from, so renaming one makes saved settings unreadable and its
// stored key unfindable.
const std::array kServices{
    ServiceEntry{.id = "local",
                 .label = kLocalLabel,
                 .language = true,
                 .local_model = true,
                 .make = &make_local},
    ServiceEntry{.id = "voxtari", .label = kOwnLabel, .make = &make_own},
    ServiceEntry{.id = "openai",
                 .label = kOpenAiLabel,
                 .key = KeyNeed::kRequired,
                 .key_label = "Voxtari: OpenAI API キー",
                 .model = true,
                 .language = true,
                 .default_model = pipeline::kDefaultWhisperModel,
                 .make = &make_openai},
    ServiceEntry{.id = "compatible",
                 .label = kCompatibleLabel,
                 .key = KeyNeed::kOptional,
                 .key_label = "Voxtari: OpenAI 互換サーバーの API キー",
                 .url = true,
                 .model = true,
                 .language = true,
                 .default_model = pipeline::kDefaultWhisperModel,
                 .make = &make_compatible},
};

std::string_view key_need_name(KeyNeed need) {
  switch (need) {
    case KeyNeed::kNone:
      return "none";
    case KeyNeed::kRequired:
      return "required";
    case KeyNeed::kOptional:
      return "optional";
  }
  return "none";
}

}  // namespace

std::span<const ServiceEntry> service_table() {
  return kServices;
}

const ServiceEntry& default_service() {
  return kServices.front();
}

// The match is exact, so "OpenAI" does not find "openai". Callers must handle nullptr; the pointer
// otherwise leads into the table and is not theirs to free.
const ServiceEntry* find_service(std::string_view id) {
  for (const ServiceEntry& entry : kServices)
    if (entry.id == id) return &entry;
  return nullptr;
}

nlohmann::json services_json() {
  nlohmann::json list = nlohmann::json::array();
  // Each braced list consists of pairs that begin with a string, which nlohmann::json turns into
  // an object and not into an array of arrays.
  for (const ServiceEntry& entry : kServices)
    list.push_back({{"id", entry.id},
                    {"label", entry.label},
                    {"key", key_need_name(entry.key)},
                    {"url", entry.url},
                    {"model", entry.model},
                    {"language", entry.language},
                    {"defaultModel", entry.default_model},
                    {"localModel", entry.local_model}});
  return list;
}

}  // namespace voxtari::settings
