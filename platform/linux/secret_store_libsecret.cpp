// The Secret Service through libsecret's synchronous calls, which run a main
// context of their own on the calling thread. Each call but unlock carries a
// GCancellable that a timer cancels at the call's limit; none of them may
// meet a prompt (libsecret withdraws a prompt whose call is cancelled), so
// each looks at the locks first and answers kLocked instead.
#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/secret_store.h"

namespace voxtari::platform {
namespace {

// Built once, on first use, and alive until the program ends, so the pointer may be handed to
// libsecret freely. With SECRET_SCHEMA_NONE the schema's name takes part in matching too: changing
// it would hide items stored earlier. The zeroed rest of the attribute array ends the list.
const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema schema{};
    schema.name = "org.voxtari.Voxtari.Secret";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &kSchema;
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Cancels one call at its limit or when its stop token asks.
class CallCanceller {
 public:
  // The member order matters. The cancellable comes first because the stop callback runs inside
  // its own constructor when the stop was already requested. Destruction goes the other way: the
  // timer thread is stopped and joined, the callback is deregistered, and only then is the
  // cancellable released, so the raw pointers both hold stay valid.
  explicit CallCanceller(const SecretCallLimit& limit)
      : cancellable_(g_cancellable_new()),
        on_stop_(limit.stop, [c = cancellable_.get()] { g_cancellable_cancel(c); }),
        timer_([c = cancellable_.get(), deadline = limit.deadline](std::stop_token done) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          // The predicate is never true, so a spurious wakeup doesn't end the wait; only the
          // deadline or the destructor's stop request does. A deadline already past cancels at
          // once.
          wake.wait_until(lock, done, deadline, [] { return false; });
          if (!done.stop_requested()) g_cancellable_cancel(c);
        }) {}
  CallCanceller(const CallCanceller&) = delete;
  CallCanceller& operator=(const CallCanceller&) = delete;

  GCancellable* get() const { return cancellable_.get(); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::stop_callback<std::function<void()>> on_stop_;
  std::jthread timer_;
};

// Takes the error and gives back its text.
std::string take_error(GError* error) {
  // Needs a non-null error. Cancellation reads the same whether the deadline or the stop token
  // caused it.
  std::string text;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    text = "no answer in time";
  else
    text = error->message ? error->message : "unknown error";
  g_error_free(error);
  return "Secret Service: " + text;
}

// Nobody provides the Secret Service on this bus, or there is no bus.
bool is_missing_store(const GError* error) {
  // A cancelled call is not among these, so a timeout reaches the caller as a failure and not as
  // an absent store.
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FILE_NOT_FOUND) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED);
}

struct ItemsFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsFree>;

// The service and the items stored under `name`; the error is left in `error`.
struct Search {
  // Owns the list and a reference to each item; pointers taken from it are good only while the
  // Search lives.
  GObjectPtr<SecretService> service;
  Items items;
};
Search search(const std::string& name, SecretSearchFlags flags, GCancellable* cancellable,
              GError** error) {
  Search found;
  found.service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error));
  // Here `error` is set and the list is empty, so callers need to test only the error.
  if (!found.service) return found;
  GHashTable* attributes = secret_attributes_build(schema(), "name", name.c_str(), nullptr);
  // Without SECRET_SEARCH_ALL libsecret gives back one match at most, and the callers' loops over
  // duplicates would miss the rest.
  found.items.reset(secret_service_search_sync(
      found.service.get(), schema(), attributes,
      static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), cancellable, error));
  g_hash_table_unref(attributes);
  return found;
}

// Where a new secret goes; none when the store has no such place.
GObjectPtr<SecretCollection> default_collection(SecretService* service, GCancellable* cancellable) {
  GError* error = nullptr;
  GObjectPtr<SecretCollection> found(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error));
  // The error is dropped: null stands for a failed or cancelled call as well as for a missing
  // collection.
  if (error) g_error_free(error);
  return found;
}

class LibsecretStore final : public SecretStore {
 public:
  Result<StoredSecret> lookup(const std::string& name, const SecretCallLimit& limit) override {
    const CallCanceller cancel(limit);
    GError* error = nullptr;
    const Search found = search(name, SECRET_SEARCH_LOAD_SECRETS, cancel.get(), &error);
    if (error) {
      if (is_missing_store(error)) {
        g_error_free(error);
        return StoredSecret{StoredSecret::State::kNoStore, {}};
      }
      return failure(take_error(error));
    }
    StoredSecret answer;
    // A readable item wins over a locked one. With a locked item first and a readable one second,
    // the state goes to kLocked, then kFound, and the loop ends; if the second has no text,
    // kLocked stays.
    for (GList* at = found.items.get(); at; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) {
        answer.state = StoredSecret::State::kLocked;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (!value) continue;
      const gchar* text = secret_value_get_text(value);
      if (text) answer = {StoredSecret::State::kFound, text};
      // The text belongs to `value`, so it is read only before this.
      secret_value_unref(value);
      if (answer.state == StoredSecret::State::kFound) break;
    }
    return answer;
  }

  // Passes no cancellable, since the user may take any time at the prompt; the calling thread is
  // blocked until it is answered.
  Result<void> unlock(const std::string& name) override {
    GError* error = nullptr;
    const Search found = search(name, SECRET_SEARCH_NONE, nullptr, &error);
    if (error) return failure(take_error(error));
    // Borrows its pointers from `found` and `target`, hence g_list_free below without
    // unreferencing the elements.
    GList* locked = nullptr;
    for (GList* at = found.items.get(); at; at = at->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(at->data)))
        locked = g_list_prepend(locked, at->data);
    // The default collection is opened too, even when nothing is stored under `name` yet;
    // otherwise a following store() would still answer kLocked.
    const GObjectPtr<SecretCollection> target = default_collection(found.service.get(), nullptr);
    if (target && secret_collection_get_locked(target.get()))
      locked = g_list_prepend(locked, target.get());
    if (!locked) return {};
    const gint opened =
        secret_service_unlock_sync(found.service.get(), locked, nullptr, nullptr, &error);
    g_list_free(locked);
    if (error) return failure(take_error(error));
    // Only zero is a failure: with two locked objects and one opened, the call succeeds.
    if (opened == 0) return failure("Secret Service: the keyring stayed locked");
    return {};
  }

  Result<SecretChange> store(const std::string& name, const std::string& label,
                             const std::string& secret, const SecretCallLimit& limit) override {
    const CallCanceller cancel(limit);
    GError* error = nullptr;
    const GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel.get(), &error));
    if (error) return failure(take_error(error));
    const GObjectPtr<SecretCollection> target = default_collection(service.get(), cancel.get());
    // A null `target` is not taken as locked; the store call goes ahead and its own error decides.
    // Unlike in lookup and remove, a missing service is a failure here.
    if (target && secret_collection_get_locked(target.get())) return SecretChange::kLocked;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                       label.c_str(), secret.c_str(), cancel.get(),
                                                       &error, "name", name.c_str(), nullptr);
    if (error) return failure(take_error(error));
    if (!stored) return failure("Secret Service: the secret was not stored");
    return SecretChange::kDone;
  }

  Result<SecretChange> remove(const std::string& name, const SecretCallLimit& limit) override {
    const CallCanceller cancel(limit);
    GError* error = nullptr;
    const Search found = search(name, SECRET_SEARCH_NONE, cancel.get(), &error);
    if (error) {
      // Without a store nothing is kept there, as lookup says.
      if (is_missing_store(error)) {
        g_error_free(error);
        return SecretChange::kDone;
      }
      return failure(take_error(error));
    }
    // All locks are checked before the first deletion. With one open item and one locked, the
    // answer is kLocked and both are still there.
    for (GList* at = found.items.get(); at; at = at->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) return SecretChange::kLocked;
    for (GList* at = found.items.get(); at; at = at->next) {
      // The first failure ends the loop, and items already deleted stay deleted; a repeated call
      // finds just the remaining ones. With no match at all the answer is kDone.
      secret_item_delete_sync(static_cast<SecretItem*>(at->data), cancel.get(), &error);
      if (error) return failure(take_error(error));
    }
    return SecretChange::kDone;
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() {
  return std::make_unique<LibsecretStore>();
}

}  // namespace voxtari::platform
