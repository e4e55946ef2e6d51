// The Secret Service through libsecret's synchronous calls, which run a main
// context of their own on the calling thread.
#include <libsecret/secret.h>

#include "platform/secret_store.h"

namespace voxtari::platform {
namespace {

// The braces zero the whole struct, so the attribute entry after "name" has a null name, which is
// where libsecret stops reading the list.
const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema schema{};
    // With SECRET_SCHEMA_NONE a search also matches this name, so changing it would put secrets
    // already stored out of reach.
    schema.name = "org.voxtari.Voxtari.Secret";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &kSchema;
}

// Takes the error and gives back its text.
std::string take_error(GError* error) {
  std::string text = error->message ? error->message : "unknown error";
  g_error_free(error);
  return "Secret Service: " + text;
}

class LibsecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const std::string& name) override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
    if (error) return failure(take_error(error));
    // No error and no secret means that nothing is stored under the name, which is an empty
    // optional and not a failure.
    if (!secret) return std::optional<std::string>();
    std::optional<std::string> value(secret);
    secret_password_free(secret);
    return value;
  }

  Result<void> store(const std::string& name, const std::string& label,
                     const std::string& secret) override {
    GError* error = nullptr;
    // An item with the same attributes is updated, so storing a name twice keeps the later secret.
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secret.c_str(), nullptr, &error, "name", name.c_str(), nullptr);
    if (error) return failure(take_error(error));
    if (!stored) return failure("Secret Service: the secret was not stored");
    return {};
  }

  Result<void> remove(const std::string& name) override {
    GError* error = nullptr;
    // The returned flag is ignored: it is false without an error when nothing matched, so removing
    // an absent name succeeds.
    secret_password_clear_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
    if (error) return failure(take_error(error));
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() {
  return std::make_unique<LibsecretStore>();
}

}  // namespace voxtari::platform
