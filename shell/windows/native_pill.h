#pragma once
// The pill as a Win32 window: layered (per-pixel alpha for its rounded
// outline), always on top, out of the task bar, and never activated, so that
// the program the user dictates into keeps the keyboard while it is shown,
// dragged or clicked.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/result.h"
#include "dictation/dictation_controller.h"
#include "shell/desktop.h"
#include "shell/pill_look.h"

namespace voxtari::shell {

class NativePill final : public Pill {
 public:
  // Makes the (hidden) window on the calling thread, whose message loop then
  // serves it. `on_click` runs on that thread when the pill is pressed and
  // released without being dragged (or right-clicked).
  static Result<std::unique_ptr<NativePill>> create(std::function<void()> on_click);
  ~NativePill() override;
  NativePill(const NativePill&) = delete;
  NativePill& operator=(const NativePill&) = delete;

  // Draws the state and shows the pill (without activating it), or hides it
  // when the dictation is idle. The first show puts it at its home corner of
  // the primary monitor's work area; after a drag it stays where it was left.
  //
  // Thread safety (every member): the thread that created the pill.
  void show(const dictation::DictationState& state) override;
  HWND window() const { return window_; }

 private:
  explicit NativePill(std::function<void()> on_click);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void paint();
  void place_on_screen();
  RECT work_area_of(const RECT& around) const;
  int scaled(int logical) const;

  std::function<void()> on_click_;
  HWND window_ = nullptr;
  dictation::DictationState state_;
  bool placed_ = false;
  bool moved_by_user_ = false;
  // The pill's top-left corner on the screen, in physical pixels.
  POINT position_{};
  double scale_ = 1;
  // The outline's premultiplied pixels, drawn under every state.
  std::vector<uint32_t> outline_;
  // A press in progress: where the pointer and the pill were at its start.
  bool pressed_ = false;
  bool dragging_ = false;
  POINT press_pointer_{};
  POINT press_position_{};
};

}  // namespace voxtari::shell
