#pragma once
// The tray icon through the StatusNotifierItem protocol, where the session
// bus has a StatusNotifierWatcher (a tray host) to show it.

#include <functional>
#include <memory>

#include "core/result.h"
#include "shell/desktop.h"
#include "shell/tray_state.h"

namespace voxtari::shell {

// Whether the session bus has a StatusNotifierWatcher. Blocks for at most
// two seconds.
//
// Thread safety: any thread.
bool status_notifier_watcher_present();

struct TrayIconState;

class TrayIcon final : public Tray {
 public:
  // Registers the icon, showing idle, and its menu.
  //
  // Thread safety: main thread only, like every other member; the actions
  // run there too.
  static Result<std::unique_ptr<TrayIcon>> create(TrayMenuActions actions);
  // Shows `state`; the icon is told of every change rather than looking.
  void show(TrayState state) override;
  ~TrayIcon() override;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  explicit TrayIcon(std::unique_ptr<TrayIconState> state);
  std::unique_ptr<TrayIconState> state_;
};

}  // namespace voxtari::shell
