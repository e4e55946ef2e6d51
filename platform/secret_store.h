#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/result.h"

namespace voxtari::platform {

// How long one call to the store may take, and a token that gives the call
// up at once. A call given up answers an error.
struct SecretCallLimit {
  std::chrono::steady_clock::time_point deadline;
  std::stop_token stop;
};

// What a lookup found under a name.
struct StoredSecret {
  enum class State {
    kFound,
    kNone,     // nothing is stored under the name
    kLocked,   // something is, behind a lock that is not open
    kNoStore,  // there is no store to ask (none on the bus): nothing can be kept there
  };
  State state = State::kNone;
  std::string secret;  // kFound only
};

// What a store or a removal did.
enum class SecretChange {
  kDone,
  kLocked,  // nothing: what it would change is behind a lock that is not open
};

// The system's store of secrets (on Linux the Secret Service, usually the
// desktop's keyring), holding one secret per name. The secret itself never
// appears in an error text.
//
// Only unlock shows a prompt: the others answer kLocked instead, so that
// they can be given up at their limit. A prompt is never withdrawn, since a
// keyring daemon may not survive that (gnome-keyring 42 aborts when an
// unlock prompt is dismissed by its caller).
//
// Thread safety: every member may be called from any thread except one that
// runs a GLib main loop the call would have to wait on (the desktop's), from
// several at once; each blocks until the store answers or its limit ends.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Never opens a lock, so never shows a prompt: a locked secret is kLocked.
  // An error when the store does not answer in time.
  virtual Result<StoredSecret> lookup(const std::string& name, const SecretCallLimit& limit) = 0;

  // Opens the locks in front of what is stored under `name` and of the
  // place a new secret goes; on the desktop that asks the user for the
  // keyring's password. Waits as long as the prompt is up, which may be for
  // good: call it on a thread that can wait so. An error when the user
  // dismisses the prompt or the store does not answer.
  virtual Result<void> unlock(const std::string& name) = 0;

  virtual Result<SecretChange> store(const std::string& name, const std::string& label,
                                     const std::string& secret, const SecretCallLimit& limit) = 0;

  // Removes every secret stored under `name`. Removing what is not there,
  // with no store at all too, is kDone.
  virtual Result<SecretChange> remove(const std::string& name, const SecretCallLimit& limit) = 0;
};

// The desktop's store, reached on the session bus.
std::unique_ptr<SecretStore> make_system_secret_store();

}  // namespace voxtari::platform
