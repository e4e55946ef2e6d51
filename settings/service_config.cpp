/*
 * Holds the chosen transcription service, the dictionary and the API keys, and builds the setup of
 * one transcription from them. Settings are read at construction, and a save reaches the file
 * before the copy in memory. Keys are looked up on first demand: the caller queues a lookup on the
 * store thread and waits a limited time on keys_changed_. Each answer carries the key's version,
 * so a set or removal made meanwhile wins over it. Stores and removals use the same queue and get
 * one retry after an unlock prompt. Where two locks nest, keys_mutex_ comes before the prompt's
 * mutex.
 */
#include "settings/service_config.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "core/utf8_text.h"
#include "pipeline/endpoint_transcriber.h"

namespace voxtari::settings {
namespace {

// The service "openai" gives "openai-api-key". Lookup, store, removal and unlock all go by this
// name, so a change to it would leave keys already stored out of reach.
std::string secret_name(std::string_view service_id) {
  return std::string(service_id) + "-api-key";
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
    case KeyPlace::kUnreadable:
      return "unavailable";
  }
  return "none";
}

ServiceConfig::ServiceConfig(SettingsFile& file, std::unique_ptr<platform::SecretStore> secrets,
                             Console& console, KeyTimes times)
    : file_(file), secrets_(std::move(secrets)), console_(console), times_(times) {
  // A null section counts as not set and keeps the defaults without a word. One that cannot be
  // read keeps them too, but is reported, and stays in the file until the next save.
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
  {
    std::lock_guard lock(mutex_);
    // The file comes first: when it cannot be written, the service in memory stays as it was and
    // the two still agree.
    if (auto saved = file_.save_section(kServiceSection, to_json(settings)); !saved) return saved;
    service_ = settings;
  }
  std::lock_guard lock(keys_mutex_);
  read_unreadable_again();
  return {};
}

// Moving read_again to now makes the time check in ask_key pass at the next request. No lookup
// starts here, and retry_pause keeps its length for the next failure.
void ServiceConfig::read_unreadable_again() {
  for (auto& [id, key] : keys_)
    if (key.state == Key::State::kUnreadable) key.read_again = Clock::now();
}

Result<void> ServiceConfig::save_dictionary(const Dictionary& dictionary) {
  std::lock_guard lock(mutex_);
  if (auto saved = file_.save_section(kDictionarySection, to_json(dictionary)); !saved)
    return saved;
  dictionary_ = dictionary;
  return {};
}

// Only a change of reason is written out: "locked" twice in a row gives one line, while "locked",
// "no answer", "locked" gives three. A key that is read or set clears the reason, so a later
// failure is reported again.
ServiceConfig::KeyAnswer ServiceConfig::unreadable(Key& key, std::string problem) {
  if (problem != key.reported) {
    console_.err("API key unavailable: " + problem);
    key.reported = problem;
  }
  return {std::nullopt, KeyPlace::kUnreadable, std::move(problem)};
}

// The wait releases the lock, and other threads may then add entries to keys_. The reference `key`
// stays good because a std::map does not move its elements and nothing here erases one.
ServiceConfig::KeyAnswer ServiceConfig::ask_key(std::unique_lock<std::mutex>& lock,
                                                const ServiceEntry& service,
                                                std::chrono::milliseconds wait) {
  const std::string id(service.id);
  Key& key = keys_[id];
  if (key.state == Key::State::kRead) return {key.value, key.place, {}};
  // An unreadable key is asked for again once its pause is over or once the unlock count has moved
  // since the failure. While neither holds, the stored problem is the answer, without any wait.
  if (!key.reading && (key.state == Key::State::kUnread || Clock::now() >= key.read_again ||
                       unlocks() != key.unlocks_seen))
    start_lookup(id, key);
  // kRead ends the wait as well, since set_key or remove_key can settle the key while the old
  // lookup is still under way. After a timeout that lookup goes on, and a later call can use its
  // answer.
  if (key.reading && !keys_changed_.wait_for(lock, wait, [&] {
        return !key.reading || key.state == Key::State::kRead;
      }))
    return unreadable(key, "the keyring did not answer in time");
  if (key.state == Key::State::kRead) return {key.value, key.place, {}};
  if (key.state == Key::State::kUnreadable) return unreadable(key, key.problem);
  // A removal that failed made the lookup void.
  return unreadable(key, "the keyring did not answer in time");
}

void ServiceConfig::start_lookup(const std::string& id, Key& key) {
  key.reading = true;
  // The version is copied now, when the lookup is queued. The time limit is counted from when the
  // task runs, so time spent in the queue does not use it up.
  store_thread_.post([this, id, version = key.version](std::stop_token stop) {
    auto found = secrets_->lookup(secret_name(id), {Clock::now() + times_.lookup_limit, stop});
    looked_up(id, version, std::move(found));
  });
}

void ServiceConfig::looked_up(const std::string& id, uint64_t version,
                              Result<platform::StoredSecret> found) {
  using State = platform::StoredSecret::State;
  const uint64_t unlocked = unlocks();
  std::lock_guard lock(keys_mutex_);
  Key& key = keys_[id];
  // Cleared even when the answer is void. Otherwise ask_key would take the lookup as still running
  // and never start another for this key.
  key.reading = false;
  if (key.version == version) {
    if (!found || found->state == State::kLocked) {
      key.state = Key::State::kUnreadable;
      key.value.reset();
      key.problem = found ? "the keyring is locked" : found.error();
      key.unlocks_seen = unlocked;
      // With the default times, failures in a row give pauses of 1, 2, 4, 8, 16 and then 30
      // seconds: the first doubles zero and is raised to retry_first, the sixth would be 32 and is
      // cut to retry_most.
      key.retry_pause =
          std::clamp<Clock::duration>(key.retry_pause * 2, times_.retry_first, times_.retry_most);
      key.read_again = Clock::now() + key.retry_pause;
      // Only a locked store brings up the prompt; after an error there is nothing to unlock. The
      // count in unlocks_seen was taken before this, so an unlock through this prompt makes it
      // differ and the next ask_key reads at once.
      if (found) ask_unlock(id, false);
    } else {
      // Without any store nothing can have been kept there: that is no key.
      key.state = Key::State::kRead;
      key.value.reset();
      key.place = KeyPlace::kNone;
      if (found->state == State::kFound) {
        key.value = std::move(found->secret);
        key.place = KeyPlace::kKeyring;
      }
      key.retry_pause = {};
      key.reported.clear();
    }
  }
  keys_changed_.notify_all();
}

// Called with keys_mutex_ held from ask_key, so code that holds the prompt's mutex must never take
// keys_mutex_.
uint64_t ServiceConfig::unlocks() const {
  std::lock_guard lock(prompt_->mutex);
  return prompt_->unlocks;
}

void ServiceConfig::ask_unlock(const std::string& id, bool user_asked) {
  {
    std::lock_guard lock(prompt_->mutex);
    if (prompt_->up || (!user_asked && Clock::now() < prompt_->again)) return;
    prompt_->up = true;
  }
  // Detached: nobody may be there to answer, and the prompt is never withdrawn.
  std::thread([secrets = secrets_, prompt = prompt_, name = secret_name(id),
               first = times_.prompt_again_first, most = times_.prompt_again_most] {
    // Runs without the mutex, as it may block for as long as the prompt is up. The thread holds
    // copies of the shared pointers and not `this`, which may be gone by the time it returns.
    const auto opened = secrets->unlock(name);
    std::lock_guard lock(prompt->mutex);
    prompt->up = false;
    if (opened) {
      ++prompt->unlocks;
      prompt->pause = {};
    } else {
      // By default the pauses after dismissals are 60, 120, 240, 480 and then 900 seconds. They
      // hold back only lookups; a store or removal by the user asks regardless.
      prompt->pause = std::clamp<Clock::duration>(prompt->pause * 2, first, most);
      prompt->again = Clock::now() + prompt->pause;
    }
    prompt->ended.notify_all();
  }).detach();
}

// When a prompt is already up, no second one is made and this waits for that one. Success is
// judged by the count, so a dismissed prompt gives false although it has ended.
bool ServiceConfig::wait_for_unlock(const std::string& id, std::chrono::milliseconds wait) {
  const uint64_t before = unlocks();
  ask_unlock(id, true);
  std::unique_lock lock(prompt_->mutex);
  prompt_->ended.wait_for(lock, wait, [&] { return !prompt_->up; });
  return prompt_->unlocks != before;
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
  // keys_mutex_ must not be held here: a lookup ahead in the queue needs it in looked_up before
  // this change gets its turn.
  auto stored =
      change_in_store(std::string(service.id), [&](const platform::SecretCallLimit& limit) {
        return secrets_->store(secret_name(service.id), std::string(service.key_label), value,
                               limit);
      });
  std::lock_guard lock(keys_mutex_);
  read_unreadable_again();
  Key& key = keys_[std::string(service.id)];
  // Voids a lookup still under way: one begun at version 3 finds 4 here, and its answer does not
  // replace the new key.
  ++key.version;
  key.state = Key::State::kRead;
  key.retry_pause = {};
  key.reported.clear();
  // A store that fails does not fail the call: the key is used from memory, and the place returned
  // tells the caller so.
  if (!stored) {
    console_.err("API key not stored in the keyring (kept for this run only): " + stored.error());
    key.place = KeyPlace::kThisRun;
  } else {
    key.place = KeyPlace::kKeyring;
  }
  key.value = std::move(value);
  keys_changed_.notify_all();
  return key.place;
}

Result<void> ServiceConfig::remove_key(const ServiceEntry& service) {
  const std::string id(service.id);
  {
    // Forgotten before the store is asked: from here on nothing sends it.
    std::lock_guard lock(keys_mutex_);
    Key& key = keys_[id];
    ++key.version;
    key.state = Key::State::kRead;
    key.value.reset();
    key.place = KeyPlace::kNone;
    keys_changed_.notify_all();
  }
  auto removed = change_in_store(id, [&](const platform::SecretCallLimit& limit) {
    return secrets_->remove(secret_name(id), limit);
  });
  std::lock_guard lock(keys_mutex_);
  read_unreadable_again();
  if (removed) return {};
  Key& key = keys_[id];
  // It may still be there: what the store holds is read again when next asked.
  ++key.version;
  key.state = Key::State::kUnread;
  keys_changed_.notify_all();
  return failure("キーリングから API キーを削除できません: " + removed.error());
}

// Only kLocked leads to a second try, and only after an unlock; an error or a timeout is returned
// as it is. With the default times the caller may wait 31 + 20 + 31 = 82 seconds in all.
Result<void> ServiceConfig::change_in_store(
    const std::string& id,
    const std::function<Result<platform::SecretChange>(const platform::SecretCallLimit&)>& change) {
  auto changed = change_once(change);
  if (changed && *changed == platform::SecretChange::kLocked &&
      wait_for_unlock(id, times_.change_limit))
    changed = change_once(change);
  if (!changed) return failure(std::move(changed.error()));
  if (*changed == platform::SecretChange::kLocked)
    return failure("Secret Service: the keyring is locked");
  return {};
}

Result<platform::SecretChange> ServiceConfig::change_once(
    const std::function<Result<platform::SecretChange>(const platform::SecretCallLimit&)>& change) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<platform::SecretChange>> result;
  };
  // Shared with the task, so that one finishing after the caller has given up still has a place to
  // put its result.
  auto outcome = std::make_shared<Outcome>();
  store_thread_.post([this, outcome, change](std::stop_token stop) {
    auto result = change({Clock::now() + times_.change_limit, stop});
    std::lock_guard lock(outcome->mutex);
    outcome->result = std::move(result);
    outcome->done.notify_all();
  });
  // A lookup ahead of it in the queue ends within its own limit.
  std::unique_lock lock(outcome->mutex);
  if (!outcome->done.wait_for(lock,
                              times_.lookup_limit + times_.change_limit + std::chrono::seconds(1),
                              [&] { return outcome->result.has_value(); }))
    return failure("Secret Service: no answer in time");
  return std::move(*outcome->result);
}

// More than a getter: the first call starts a lookup and may wait view_wait for it. A timeout
// shows as kUnreadable even if the store turns out to hold no key.
KeyPlace ServiceConfig::key_place(const ServiceEntry& service) {
  if (service.key == KeyNeed::kNone) return KeyPlace::kNone;
  std::unique_lock lock(keys_mutex_);
  return ask_key(lock, service, times_.view_wait).place;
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
  setup.text_style = dictionary.text_style;
  setup.prompt = prompt_of(dictionary);

  // The environment's choice returns before any key is asked for, so a locked keyring cannot hold
  // it up. The dictionary's parts are already filled in.
  if (!environment_overrides().empty()) {
    setup.transcriber = pipeline::environment_transcriber();
    return setup;
  }
  // The settings only ever hold an id of the table.
  const ServiceEntry* entry = find_service(service.service);
  if (!entry) entry = &default_service();
  std::optional<std::string> key;
  // A key that is merely absent passes through as nullopt, and the entry's make function decides
  // whether it can do without.
  if (entry->key != KeyNeed::kNone) {
    std::unique_lock lock(keys_mutex_);
    auto answer = ask_key(lock, *entry, times_.setup_wait);
    // Without its key a request would go out unauthorised.
    if (answer.place == KeyPlace::kUnreadable) return failure(kKeyUnreadable + answer.problem);
    key = std::move(answer.value);
  }
  auto made = entry->make(service, key);
  if (!made) return failure(std::move(made.error()));
  setup.transcriber = std::move(*made);
  setup.language = service.language;
  return setup;
}

}  // namespace voxtari::settings
