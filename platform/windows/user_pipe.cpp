/*
 * Builds a pipe name and pipe permissions for the current user, and compares another process's
 * user with ours. All of it rests on the SID in a process token, used as text in the name and the
 * permissions and as binary in the comparison. Nothing is cached: the token is read anew whenever
 * a SID is needed.
 */
#include "platform/windows/user_pipe.h"

// clang-format off
#include <sddl.h>
// clang-format on

#include <vector>

#include "platform/windows/windows_error.h"

namespace voxtari::platform::windows {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle) ::CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The token's user, as its bytes (a TOKEN_USER with the SID after it).
Result<std::vector<unsigned char>> token_user(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The call above is meant to fail: without a buffer it only reports the bytes needed, and a size
  // still 0 means a real error.
  if (size == 0) return windows_error("cannot read the user of a process", ::GetLastError());
  std::vector<unsigned char> bytes(size);
  if (!::GetTokenInformation(token, TokenUser, bytes.data(), size, &size))
    return windows_error("cannot read the user of a process", ::GetLastError());
  return bytes;
}

Result<std::vector<unsigned char>> user_of_process(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
    return windows_error("cannot open a process's token", ::GetLastError());
  const Handle held(token);
  return token_user(token);
}

// The SID lies inside the vector's own buffer, so the pointer is good only while that buffer
// lives; a copied vector would still point into the first one's.
PSID sid_of(std::vector<unsigned char>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

Result<std::wstring> current_user_sid_text() {
  VOXTARI_TRY(user, user_of_process(::GetCurrentProcess()));
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid_of(*user), &text))
    return windows_error("cannot name the current user", ::GetLastError());
  std::wstring named(text);
  ::LocalFree(text);
  return named;
}

}  // namespace

Result<std::wstring> toggle_pipe_name() {
  VOXTARI_TRY(sid, current_user_sid_text());
  return L"\\\\.\\pipe\\voxtari-toggle-" + *sid;
}

Result<UserOnlySecurity> UserOnlySecurity::create() {
  VOXTARI_TRY(sid, current_user_sid_text());
  // Protected (no inherited entries), full access for this user alone.
  const std::wstring sddl = L"D:P(A;;GA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
    return windows_error("cannot make the toggle channel's permissions", ::GetLastError());
  return UserOnlySecurity(descriptor);
}

// Takes over the descriptor. Copies of the object share it, and the raw pointer in attributes_
// stays valid until the last copy goes and LocalFree runs.
UserOnlySecurity::UserOnlySecurity(PSECURITY_DESCRIPTOR descriptor)
    : descriptor_(descriptor, [](void* d) { ::LocalFree(d); }) {
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = descriptor;
  attributes_.bInheritHandle = FALSE;
}

bool runs_as_this_user(unsigned long process_id) {
  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return false;
  auto theirs = user_of_process(process.get());
  auto ours = user_of_process(::GetCurrentProcess());
  // Both lookups must have succeeded before either SID is read, and both vectors must outlive the
  // comparison.
  return theirs && ours && ::EqualSid(sid_of(*theirs), sid_of(*ours));
}

}  // namespace voxtari::platform::windows
