// The secret store on Windows: the user's Credential Manager, one generic
// credential per name ("Voxtari/{name}"), kept on this computer for this
// user. There is nothing to unlock: the user's logon opens it.
#include <windows.h>
// clang-format off
#include <wincred.h>
// clang-format on

#include "platform/secret_store.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {
namespace {

// Puts the name under a fixed prefix, so "mail" becomes L"Voxtari/mail" and lookup, store and
// remove meet at the same entry. An empty name would address the bare prefix.
Result<std::wstring> target_of(const std::string& name) {
  if (name.empty()) return failure("a secret needs a name");
  VOXTARI_TRY(wide, windows::to_utf16("Voxtari/" + name));
  return std::move(*wide);
}

// The calls answer at once, so the limit is only checked before each.
Result<void> within(const SecretCallLimit& limit) {
  // Stop is tested first, so a call that is both stopped and late reports that it was given up.
  if (limit.stop.stop_requested()) return failure("the secret store call was given up");
  if (std::chrono::steady_clock::now() >= limit.deadline)
    return failure("the secret store did not answer in time");
  return {};
}

class CredentialManagerStore final : public SecretStore {
 public:
  Result<StoredSecret> lookup(const std::string& name, const SecretCallLimit& limit) override {
    VOXTARI_RETURN_IF_FAILED(within(limit));
    VOXTARI_TRY(target, target_of(name));
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &found)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NOT_FOUND)
        return StoredSecret{.state = StoredSecret::State::kNone, .secret = {}};
      // This logon session has no credential set: a missing store rather than a missing secret,
      // and like it a value, not a failure.
      if (error == ERROR_NO_SUCH_LOGON_SESSION)
        return StoredSecret{.state = StoredSecret::State::kNoStore, .secret = {}};
      return windows::windows_error("cannot read the Credential Manager", error);
    }
    StoredSecret secret{.state = StoredSecret::State::kFound, .secret = {}};
    // The blob has a length and no terminator, so zero bytes survive this copy, which must come
    // before CredFree releases the blob.
    secret.secret.assign(reinterpret_cast<const char*>(found->CredentialBlob),
                         found->CredentialBlobSize);
    ::CredFree(found);
    return secret;
  }

  Result<void> unlock(const std::string&) override { return {}; }

  Result<SecretChange> store(const std::string& name, const std::string& label,
                             const std::string& secret, const SecretCallLimit& limit) override {
    VOXTARI_RETURN_IF_FAILED(within(limit));
    VOXTARI_TRY(target, target_of(name));
    VOXTARI_TRY(comment, windows::to_utf16(label));
    // The limit counts bytes, not characters, and checking it here also keeps the cast to DWORD
    // below from cutting the size short.
    if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
      return failure("the secret is too long for the Credential Manager");
    // The structure only points at target, comment, user and secret, so all four must stay alive
    // and in place until CredWriteW returns.
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target->data();
    credential.Comment = comment->data();
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob =
        reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));  // only read
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    std::wstring user = L"Voxtari";
    credential.UserName = user.data();
    // With no flags, an existing credential of the same target and type is replaced, so storing
    // twice leaves the later secret.
    if (!::CredWriteW(&credential, 0))
      return windows::windows_error("cannot write to the Credential Manager", ::GetLastError());
    return SecretChange::kDone;
  }

  Result<SecretChange> remove(const std::string& name, const SecretCallLimit& limit) override {
    VOXTARI_RETURN_IF_FAILED(within(limit));
    VOXTARI_TRY(target, target_of(name));
    if (!::CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD error = ::GetLastError();
      // A secret that is already gone counts as removed, so a second removal succeeds. A missing
      // logon session, kNoStore in lookup, ends the same way.
      if (error == ERROR_NOT_FOUND || error == ERROR_NO_SUCH_LOGON_SESSION)
        return SecretChange::kDone;
      return windows::windows_error("cannot remove from the Credential Manager", error);
    }
    return SecretChange::kDone;
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() {
  return std::make_unique<CredentialManagerStore>();
}

}  // namespace voxtari::platform
