// Systems without the toggle door yet: `--toggle` says that it is missing
// here, and the running program has no end of it to listen at.
#include "platform/instance_socket.h"

namespace voxtari::platform {

namespace {
constexpr const char* kUnavailable = "The toggle command is not available on this system";
}  // namespace

Result<std::filesystem::path> instance_socket_path() {
  return failure(kUnavailable);
}

Result<void> send_toggle(const std::filesystem::path&, std::chrono::milliseconds) {
  return failure(kUnavailable);
}

}  // namespace voxtari::platform
