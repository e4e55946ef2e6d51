// Systems without a secret store yet: there is no store to ask, so nothing
// is found and nothing can be kept (StoredSecret::State::kNoStore).
#include "platform/secret_store.h"

namespace voxtari::platform {

namespace {

constexpr const char* kUnavailable = "A secret store is not available on this system";

class UnavailableSecretStore final : public SecretStore {
 public:
  Result<StoredSecret> lookup(const std::string&, const SecretCallLimit&) override {
    return StoredSecret{.state = StoredSecret::State::kNoStore, .secret = {}};
  }
  Result<void> unlock(const std::string&) override { return failure(kUnavailable); }
  Result<SecretChange> store(const std::string&, const std::string&, const std::string&,
                             const SecretCallLimit&) override {
    return failure(kUnavailable);
  }
  Result<SecretChange> remove(const std::string&, const SecretCallLimit&) override {
    return failure(kUnavailable);
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() {
  return std::make_unique<UnavailableSecretStore>();
}

}  // namespace voxtari::platform
