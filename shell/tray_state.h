#pragma once

namespace voxtari::shell {

// What the tray icon shows.
enum class TrayState { idle, recording, processing };

}  // namespace voxtari::shell
