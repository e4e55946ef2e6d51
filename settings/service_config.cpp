#include "settings/service_config.h"

#include <algorithm>

#include "core/utf8_text.h"
#include "pipeline/endpoint_transcriber.h"

namespace voxtari::settings {
namespace {

std::string secret_name(const ServiceEntry& service) {
  return std::string(service.id) + "-api-key";
}

}  // namespace

std::string_view key_place_name(KeyPlace place) {
  switch (place) {
    case KeyPlace::kNone:
      return "none";
    case KeyPlace::kKeyring:
      return "keyring";
    case KeyPlace::kThisRun:
      return "session";
  }
  return "none";
}

ServiceConfig::ServiceConfig(SettingsFile& file, std::unique_ptr<platform::SecretStore> secrets,
                             Console& console)
    : file_(file), secrets_(std::move(secrets)), console_(console) {
  if (const auto stored = file_.section(kServiceSection); !stored.is_null()) {
    if (auto read = read_service_settings(stored))
      service_ = std::move(*read);
    else
      console_.err("Service settings ignored: " + read.error());
  }
  if (const auto stored = file_.section(kDictionarySection); !stored.is_null()) {
    if (auto read = read_dictionary(stored))
      dictionary_ = std::move(*read);
    else
      console_.err("Dictionary ignored: " + read.error());
  }
}

ServiceSettings ServiceConfig::service() const {
  std::lock_guard lock(mutex_);
  return service_;
}

Dictionary ServiceConfig::dictionary() const {
  std::lock_guard lock(mutex_);
  return dictionary_;
}

Result<void> ServiceConfig::save_service(const ServiceSettings& settings) {
  std::lock_guard lock(mutex_);
  if (auto saved = file_.save_section(kServiceSection, to_json(settings)); !saved) return saved;
  service_ = settings;
  return {};
}

Result<void> ServiceConfig::save_dictionary(const Dictionary& dictionary) {
  std::lock_guard lock(mutex_);
  if (auto saved = file_.save_section(kDictionarySection, to_json(dictionary)); !saved)
    return saved;
  dictionary_ = dictionary;
  return {};
}

ServiceConfig::Key& ServiceConfig::cached_key(const ServiceEntry& service) {
  Key& key = keys_[std::string(service.id)];
  if (key.looked_up) return key;
  key.looked_up = true;
  auto found = secrets_->lookup(secret_name(service));
  if (!found) {
    console_.err("API key lookup failed: " + found.error());
  } else if (*found) {
    key.value = std::move(*found);
    key.place = KeyPlace::kKeyring;
  }
  return key;
}

Result<KeyPlace> ServiceConfig::set_key(const ServiceEntry& service, std::string value) {
  if (service.key == KeyNeed::kNone)
    return failure(std::string(service.label) + " のサービスにキーは要りません");
  value = std::string(trim_white_space(value));
  if (value.empty()) return failure("API キーが空です");
  // It goes into a request header, where a control character has no place.
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return failure("API キーに使えない文字が含まれています");
  std::lock_guard lock(keys_mutex_);
  Key& key = keys_[std::string(service.id)];
  key.looked_up = true;
  if (auto stored = secrets_->store(secret_name(service), std::string(service.key_label), value);
      !stored) {
    console_.err("API key not stored in the keyring (kept for this run only): " + stored.error());
    key.place = KeyPlace::kThisRun;
  } else {
    key.place = KeyPlace::kKeyring;
  }
  key.value = std::move(value);
  return key.place;
}

Result<void> ServiceConfig::remove_key(const ServiceEntry& service) {
  std::lock_guard lock(keys_mutex_);
  Key& key = keys_[std::string(service.id)];
  const bool in_keyring = !key.looked_up || key.place == KeyPlace::kKeyring;
  key = Key();
  key.looked_up = true;
  if (in_keyring) return secrets_->remove(secret_name(service));
  return {};
}

KeyPlace ServiceConfig::key_place(const ServiceEntry& service) {
  if (service.key == KeyNeed::kNone) return KeyPlace::kNone;
  std::lock_guard lock(keys_mutex_);
  return cached_key(service).place;
}

std::vector<std::string> ServiceConfig::environment_overrides() const {
  std::vector<std::string> set;
  for (const char* name : pipeline::kEndpointVariables)
    if (pipeline::read_env(name)) set.emplace_back(name);
  return set;
}

Result<pipeline::TranscriptionSetup> ServiceConfig::setup() {
  const ServiceSettings service = this->service();
  const Dictionary dictionary = this->dictionary();
  pipeline::TranscriptionSetup setup;
  setup.replacements = dictionary.replacements;
  setup.prompt = prompt_of(dictionary);

  if (!environment_overrides().empty()) {
    setup.transcriber = pipeline::environment_transcriber();
    return setup;
  }
  // The settings only ever hold an id of the table.
  const ServiceEntry* entry = find_service(service.service);
  if (!entry) entry = &default_service();
  std::optional<std::string> key;
  if (entry->key != KeyNeed::kNone) {
    std::lock_guard lock(keys_mutex_);
    key = cached_key(*entry).value;
  }
  auto made = entry->make(service, key);
  if (!made) return failure(std::move(made.error()));
  setup.transcriber = std::move(*made);
  setup.language = service.language;
  return setup;
}

}  // namespace voxtari::settings
