#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
#include "settings/secret_thread.h"
#include "settings/service_settings.h"
#include "settings/service_table.h"
#include "settings/settings_file.h"

namespace voxtari::settings {

// Where an API key is kept.
enum class KeyPlace {
  kNone,
  kKeyring,     // the system's secret store
  kThisRun,     // no secret store answered: in memory until the program ends
  kUnreadable,  // the secret store holds one that cannot be read now (locked, no answer)
};

std::string_view key_place_name(KeyPlace place);

inline constexpr const char* kServiceSection = "service";
inline constexpr const char* kDictionarySection = "dictionary";
inline constexpr const char* kNoKeyringNote =
    "キーリングが使えないため、API キーはこの実行中だけ保持します";
// Begins the error of a transcription whose key cannot be read; the reason follows.
inline constexpr const char* kKeyUnreadable = "API キーをキーリングから読めません: ";

// How long the secret store is waited for. A transcription never waits for
// the store longer than `setup_wait`; a lookup still under way then goes on
// and its answer serves the next one.
struct KeyTimes {
  std::chrono::milliseconds setup_wait{5000};
  std::chrono::milliseconds view_wait{2000};
  std::chrono::milliseconds lookup_limit{10000};
  // Storing and removing wait this long for the user to answer the unlock
  // prompt they may need, and the store's call as long again.
  std::chrono::milliseconds change_limit{20000};
  // After a failed lookup, the key is read again when asked, at the soonest
  // after this, doubled with each failure in a row up to `retry_most`.
  std::chrono::milliseconds retry_first{1000};
  std::chrono::milliseconds retry_most{30000};
  // After an unlock prompt that was dismissed, the next one a lookup asks
  // for waits this long, doubled in the same way. (A prompt is never
  // withdrawn: it stays up until the user or the store ends it.)
  std::chrono::milliseconds prompt_again_first{60000};
  std::chrono::milliseconds prompt_again_most{900000};
};

// The user's choice of transcription service, the dictionary and the API
// keys: settings in the settings file, keys in the secret store (each
// service that takes a key has one of its own), kept in memory once read. No
// key ever reaches the file, an output line or an error text.
//
// The store is only called on threads of this object's own, and callers wait
// for it within the limits of KeyTimes, so a locked keyring whose prompt
// nobody answers holds up none of the caller's threads. A key that could not
// be read is read again when next asked (after a pause that grows with each
// failure), at once after the unlock this object asked for, and after a
// service settings save; until then whatever needs it answers an error, and
// "API key unavailable: {reason}" goes to standard error once per reason.
//
// Thread safety: every member may be called from any thread; the members
// that touch the secret store wait for it within their limit, so the
// desktop's main thread does not call them.
class ServiceConfig {
 public:
  ServiceConfig(SettingsFile& file, std::unique_ptr<platform::SecretStore> secrets,
                Console& console, KeyTimes times = {});

  ServiceSettings service() const;
  Dictionary dictionary() const;
  Result<void> save_service(const ServiceSettings& settings);
  Result<void> save_dictionary(const Dictionary& dictionary);

  // Stores the key for `service` (one that takes a key). When no secret
  // store answers the key is kept for this run and kThisRun says so.
  Result<KeyPlace> set_key(const ServiceEntry& service, std::string key);
  // Forgets the key of this run and removes the one in the secret store,
  // whatever was read or stored before; an error when the store could not
  // confirm it holds none.
  Result<void> remove_key(const ServiceEntry& service);
  KeyPlace key_place(const ServiceEntry& service);

  // The endpoint variables that are set; any of them means the environment
  // chooses the service and the settings' choice is not used.
  std::vector<std::string> environment_overrides() const;

  // For one transcription: the environment's service when it chooses,
  // otherwise the settings' (made by its table entry, with its key); the
  // dictionary's prompt, rules and text style either way. An error says what is missing
  // and what to do.
  Result<pipeline::TranscriptionSetup> setup();

 private:
  using Clock = std::chrono::steady_clock;
  struct Key {
    enum class State { kUnread, kRead, kUnreadable };
    State state = State::kUnread;
    std::optional<std::string> value;  // kRead
    KeyPlace place = KeyPlace::kNone;  // kRead
    std::string problem;               // kUnreadable: why
    Clock::time_point read_again;      // kUnreadable: not before this
    uint64_t unlocks_seen = 0;         // kUnreadable: read again at once after another
    Clock::duration retry_pause{};
    bool reading = false;  // a lookup is under way
    uint64_t version = 0;  // moves on with each set and remove: a lookup begun before is void
    std::string reported;  // the reason last written to standard error
  };
  struct KeyAnswer {
    std::optional<std::string> value;
    KeyPlace place = KeyPlace::kNone;
    std::string problem;  // not empty: the key cannot be read
  };
  // The desktop's unlock prompt, one at a time. The thread that waits for it
  // may wait for good, so it shares this and the store and outlives the rest.
  struct Prompt {
    std::mutex mutex;
    std::condition_variable ended;
    bool up = false;
    uint64_t unlocks = 0;  // prompts answered with the password
    Clock::time_point again;
    Clock::duration pause{};
  };

  // The user is at the panel, perhaps having just opened the keyring: a key
  // that could not be read is read again when next asked. With keys_mutex_ held.
  void read_unreadable_again();
  // These three run with keys_mutex_ held.
  KeyAnswer ask_key(std::unique_lock<std::mutex>& lock, const ServiceEntry& service,
                    std::chrono::milliseconds wait);
  KeyAnswer unreadable(Key& key, std::string problem);
  void start_lookup(const std::string& id, Key& key);
  // On the store's thread.
  void looked_up(const std::string& id, uint64_t version, Result<platform::StoredSecret> found);
  uint64_t unlocks() const;
  // Asks for the prompt unless one is up or (unless the user asked) one was
  // dismissed a short while ago.
  void ask_unlock(const std::string& id, bool user_asked);
  // Asks for the prompt and waits up to `wait` for an unlock through it.
  bool wait_for_unlock(const std::string& id, std::chrono::milliseconds wait);
  // Runs a store or a removal on the store's thread and waits for it; after
  // kLocked, asks for the prompt and tries once more.
  Result<void> change_in_store(
      const std::string& id,
      const std::function<Result<platform::SecretChange>(const platform::SecretCallLimit&)>&
          change);
  Result<platform::SecretChange> change_once(
      const std::function<Result<platform::SecretChange>(const platform::SecretCallLimit&)>&
          change);

  SettingsFile& file_;
  const std::shared_ptr<platform::SecretStore> secrets_;
  Console& console_;
  const KeyTimes times_;
  mutable std::mutex mutex_;
  ServiceSettings service_;
  Dictionary dictionary_;
  std::mutex keys_mutex_;
  std::condition_variable keys_changed_;
  std::map<std::string, Key, std::less<>> keys_;  // by service id
  const std::shared_ptr<Prompt> prompt_ = std::make_shared<Prompt>();
  // Last: it ends, and so stops calling back, before the rest goes.
  SecretThread store_thread_;  // lookups, stores, removals in order
};

}  // namespace voxtari::settings
