#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/result.h"
#include "pipeline/transcribe_recording.h"
#include "platform/secret_store.h"
#include "settings/service_settings.h"
#include "settings/service_table.h"
#include "settings/settings_file.h"

namespace voxtari::settings {

// Where an API key is kept.
enum class KeyPlace {
  kNone,
  kKeyring,  // the system's secret store
  kThisRun,  // no secret store answered: in memory until the program ends
};

std::string_view key_place_name(KeyPlace place);

inline constexpr const char* kServiceSection = "service";
inline constexpr const char* kDictionarySection = "dictionary";
inline constexpr const char* kNoKeyringNote =
    "キーリングが使えないため、API キーはこの実行中だけ保持します";

// The user's choice of transcription service, the dictionary and the API
// keys: settings in the settings file, keys in the secret store (each
// service that takes a key has one of its own), looked up once and then kept
// in memory. No key ever reaches the file, an output line or an error text.
//
// Thread safety: every member may be called from any thread; the members
// that touch the secret store block until it answers, so the desktop's main
// thread does not call them.
class ServiceConfig {
 public:
  ServiceConfig(SettingsFile& file, std::unique_ptr<platform::SecretStore> secrets,
                Console& console);

  ServiceSettings service() const;
  Dictionary dictionary() const;
  Result<void> save_service(const ServiceSettings& settings);
  Result<void> save_dictionary(const Dictionary& dictionary);

  // Stores the key for `service` (one that takes a key). When no secret
  // store answers the key is kept for this run and kThisRun says so.
  Result<KeyPlace> set_key(const ServiceEntry& service, std::string key);
  Result<void> remove_key(const ServiceEntry& service);
  KeyPlace key_place(const ServiceEntry& service);

  // The endpoint variables that are set; any of them means the environment
  // chooses the service and the settings' choice is not used.
  std::vector<std::string> environment_overrides() const;

  // For one transcription: the environment's service when it chooses,
  // otherwise the settings' (made by its table entry, with its key); the
  // dictionary's prompt and rules either way. An error says what is missing
  // and what to do.
  Result<pipeline::TranscriptionSetup> setup();

 private:
  struct Key {
    bool looked_up = false;
    std::optional<std::string> value;
    KeyPlace place = KeyPlace::kNone;
  };
  Key& cached_key(const ServiceEntry& service);  // with keys_mutex_ held

  SettingsFile& file_;
  std::unique_ptr<platform::SecretStore> secrets_;
  Console& console_;
  mutable std::mutex mutex_;
  ServiceSettings service_;
  Dictionary dictionary_;
  std::mutex keys_mutex_;
  std::map<std::string, Key, std::less<>> keys_;  // by service id
};

}  // namespace voxtari::settings
