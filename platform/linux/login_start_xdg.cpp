/*
 * Turns starting at login on or off by writing or removing a desktop entry in the user's autostart
 * folder. No other state is kept here: set_start_at_login and starts_at_login both take the path
 * from login_start_file, so they agree as long as the environment variables behind it stay the
 * same.
 */
#include <cstdlib>
#include <system_error>

#include "platform/login_start.h"
#include "platform/output_file.h"

namespace voxtari::platform {

namespace {

// The desktop entry that the session starts at login.
std::string login_start_entry(std::string_view program) {
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Voxtari\n"
      "Comment=日本語の音声入力\n"
      "Exec=";
  entry.append(program).append(" ").append(kHiddenOption).append("\n");
  entry +=
      "Icon=voxtari\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

}  // namespace

Result<std::filesystem::path> login_start_file() {
  std::filesystem::path config;
  // An empty or relative value is passed over as if unset. With only HOME=/home/u to go by, the
  // result is /home/u/.config/autostart/voxtari.desktop.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    config = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home == '/')
    config = std::filesystem::path(home) / ".config";
  else
    return failure("neither XDG_CONFIG_HOME nor HOME is set");
  return config / "autostart" / "voxtari.desktop";
}

Result<void> set_start_at_login(bool enabled, std::string_view program) {
  VOXTARI_TRY(file, login_start_file());
  std::error_code error;
  if (!enabled) {
    // Removing a file that is not there sets no error, so turning the start off twice succeeds.
    std::filesystem::remove(*file, error);
    if (error) return failure("cannot remove " + file->string() + ": " + error.message());
    return {};
  }
  std::filesystem::create_directories(file->parent_path(), error);
  if (error)
    return failure("cannot create " + file->parent_path().string() + ": " + error.message());
  auto output = OutputFile::create(*file);
  if (!output) return failure("cannot write " + file->string() + ": " + output.error());
  const std::string entry = login_start_entry(program);
  if (auto written = output->write(std::as_bytes(std::span(entry))); !written)
    return failure("cannot write " + file->string() + ": " + written.error());
  if (auto closed = output->close(); !closed)
    return failure("cannot write " + file->string() + ": " + closed.error());
  // The session manager may read it as another user would: no secret in it.
  using std::filesystem::perms;
  // Replaces the whole mode with 0644, whatever mode the file was created with.
  std::filesystem::permissions(
      *file, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
      error);
  if (error) return failure("cannot set the mode of " + file->string() + ": " + error.message());
  return {};
}

bool starts_at_login() {
  auto file = login_start_file();
  std::error_code error;
  // Only the presence of a regular file counts, not what it says; an unknown path or a failed look
  // reads as off.
  return file && std::filesystem::is_regular_file(*file, error);
}

}  // namespace voxtari::platform
