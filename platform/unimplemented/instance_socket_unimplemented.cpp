// Systems without the instance socket yet: `--toggle` and the running
// program's listener both say that it is missing here. There is no listener
// to answer, so no answer line either.
#include "platform/instance_socket.h"

namespace voxtari::platform {

namespace {
constexpr const char* kUnavailable = "The toggle command is not available on this system";
}  // namespace

Result<std::filesystem::path> instance_socket_path() {
  return failure(kUnavailable);
}

Result<int> listen_at(const std::filesystem::path&) {
  return failure(kUnavailable);
}

Result<void> check_peer_is_this_user(int) {
  return failure(kUnavailable);
}

Result<void> send_toggle(const std::filesystem::path&, std::chrono::milliseconds) {
  return failure(kUnavailable);
}

}  // namespace voxtari::platform
