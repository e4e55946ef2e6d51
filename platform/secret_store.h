#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace voxtari::platform {

// The system's store of secrets (on Linux the Secret Service, usually the
// desktop's keyring), holding one secret per name. The secret itself never
// appears in an error text.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // nullopt when nothing is stored under `name`; an error when the store
  // does not answer (none running, locked and not unlocked).
  //
  // Thread safety: any thread except one that runs a GLib main loop the
  // call would have to wait on (the desktop's); blocks until the store answers.
  virtual Result<std::optional<std::string>> lookup(const std::string& name) = 0;

  // Thread safety: as lookup.
  virtual Result<void> store(const std::string& name, const std::string& label,
                             const std::string& secret) = 0;

  // Removing what is not there succeeds. Thread safety: as lookup.
  virtual Result<void> remove(const std::string& name) = 0;
};

// The desktop's store, reached on the session bus.
std::unique_ptr<SecretStore> make_system_secret_store();

}  // namespace voxtari::platform
