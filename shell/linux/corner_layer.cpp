#include "shell/linux/corner_layer.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

#include <algorithm>
#include <cmath>

namespace voxtari::shell {

bool CornerLayer::pin(GtkWindow* window) {
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return false;
  if (!gtk_layer_is_supported()) return false;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "voxtari-overlay");
  // Above full-screen windows too, as an always-on-top window would be.
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, kMargin);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, kMargin);
  // Takes no room from other windows, and no keys.
  gtk_layer_set_exclusive_zone(window, 0);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  return true;
}

CornerLayer::CornerLayer(GtkWindow* window) : window_(window) {}

void CornerLayer::begin_drag(double x, double y) {
  dragging_ = true;
  grab_x_ = x;
  grab_y_ = y;
  pressed_ = {gtk_layer_get_margin(window_, GTK_LAYER_SHELL_EDGE_RIGHT),
              gtk_layer_get_margin(window_, GTK_LAYER_SHELL_EDGE_BOTTOM)};
  shown_ = pressed_;
  moves_.clear();
}

void CornerLayer::button_released(double x, double y, guint32 time) {
  if (!dragging_) return;
  dragging_ = false;
  forget_moves_shown_before(time);
  // Only a window at rest, every move shown, tells the two kinds apart: the
  // release then comes from where the last motion left the pointer, and
  // only coordinates relative to where the window is now can differ from
  // that motion's.
  if (relative_to_current_ || !moves_.empty() || shown_ == pressed_) return;
  if (wanted_for(x, y, pressed_) == shown_) return;
  relative_to_current_ = true;
  ask(wanted_for(x, y, shown_));
}

bool CornerLayer::shown_before(const Move& move, guint32 time) const {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkFrameClock* clock = gdk_window ? gdk_window_get_frame_clock(gdk_window) : nullptr;
  if (!clock) return true;
  if (move.frame > gdk_frame_clock_get_frame_counter(clock)) return false;  // not drawn yet
  GdkFrameTimings* timings = gdk_frame_clock_get_timings(clock, move.frame);
  if (!timings) return true;  // older than the clock remembers
  if (!gdk_frame_timings_get_complete(timings)) return false;
  // Without the compositor's presentation times, a finished frame is the
  // best there is.
  const gint64 shown_us = gdk_frame_timings_get_presentation_time(timings);
  if (shown_us == 0) return true;
  // Both in milliseconds of the monotonic clock; event times wrap at 32 bits.
  const auto shown_ms = static_cast<guint32>(shown_us / 1000);
  return static_cast<gint32>(time - shown_ms) >= 0;
}

void CornerLayer::forget_moves_shown_before(guint32 time) {
  while (!moves_.empty() && shown_before(moves_.front(), time)) {
    shown_ = moves_.front().margins;
    moves_.pop_front();
  }
}

// The margins that put the grabbed point of the window under the pointer at
// (x, y), read relative to the window at `base`. The window keeps its right
// and bottom anchors, so it moves right and down by shrinking those
// margins; it stays wholly on its output.
CornerLayer::Margins CornerLayer::wanted_for(double x, double y, const Margins& base) const {
  const int dx = static_cast<int>(std::lround(x - grab_x_));
  const int dy = static_cast<int>(std::lround(y - grab_y_));
  Margins wanted{std::max(base.right - dx, 0), std::max(base.bottom - dy, 0)};
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(
                                             gdk_window_get_display(gdk_window), gdk_window)
                                       : nullptr) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    wanted.right =
        std::min(wanted.right, std::max(0, area.width - gdk_window_get_width(gdk_window)));
    wanted.bottom =
        std::min(wanted.bottom, std::max(0, area.height - gdk_window_get_height(gdk_window)));
  }
  return wanted;
}

void CornerLayer::ask(const Margins& wanted) {
  const Margins asked = moves_.empty() ? shown_ : moves_.back().margins;
  if (wanted == asked) return;
  gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_RIGHT, wanted.right);
  gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_BOTTOM, wanted.bottom);
  // The next frame carries the move.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkFrameClock* clock = gdk_window ? gdk_window_get_frame_clock(gdk_window) : nullptr;
  moves_.push_back({clock ? gdk_frame_clock_get_frame_counter(clock) + 1 : 0, wanted});
  gtk_widget_queue_draw(GTK_WIDGET(window_));
}

void CornerLayer::pointer_moved(double x, double y, guint32 time) {
  if (!dragging_) return;
  forget_moves_shown_before(time);
  ask(wanted_for(x, y, relative_to_current_ ? shown_ : pressed_));
}

}  // namespace voxtari::shell
