#pragma once
// The tray icon on Windows: one icon in the notification area
// (Shell_NotifyIconW) whose picture and tip follow the dictation, and its
// menu on either mouse button.

#include <memory>
#include <string>

#include "core/console.h"
#include "core/result.h"
#include "shell/desktop.h"
#include "shell/windows/program_window.h"

namespace voxtari::shell {

// The tip shown for `state` ("Voxtari: 待機中", ...).
std::wstring notification_tip(TrayState state);

class NotificationIcon final : public Tray {
 public:
  // Adds the icon, its messages arriving at `window`, which must outlive
  // it. `program` is what the login start runs (this program's file).
  // With `report` set, every change of the icon is written on standard
  // error ("Tray icon: ..."), for the tests, which cannot see the shell.
  //
  // Thread safety: main thread only, like every member.
  static Result<std::unique_ptr<NotificationIcon>> create(ProgramWindow& window,
                                                          TrayMenuActions actions,
                                                          std::string program, bool report,
                                                          Console& console);
  ~NotificationIcon() override;
  NotificationIcon(const NotificationIcon&) = delete;
  NotificationIcon& operator=(const NotificationIcon&) = delete;

  void show(TrayState state) override;
  void open_menu() override;

  // A balloon beside the icon; its text is the tip too until the state
  // changes.
  void notify(const std::string& text) override;

 private:
  struct Inner;
  explicit NotificationIcon(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> inner_;
};

}  // namespace voxtari::shell
