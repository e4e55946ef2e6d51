#pragma once
// The toggle command's named pipe: one per user, named after the user's SID
// so that two users' programs never meet, and open to that user alone.

#include <windows.h>

#include <memory>
#include <string>

#include "core/result.h"

namespace voxtari::platform::windows {

// \\.\pipe\voxtari-toggle-{the user's SID}.
//
// Thread safety: any thread.
Result<std::wstring> toggle_pipe_name();

// Security attributes that give the current user, and nobody else, access.
//
// Thread safety: any thread; each object on one thread at a time.
class UserOnlySecurity {
 public:
  static Result<UserOnlySecurity> create();
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  explicit UserOnlySecurity(PSECURITY_DESCRIPTOR descriptor);
  std::shared_ptr<void> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// Whether process `process_id` runs as the current user; false when that
// cannot be found out.
//
// Thread safety: any thread.
bool runs_as_this_user(unsigned long process_id);

}  // namespace voxtari::platform::windows
