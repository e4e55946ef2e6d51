#pragma once

#include <gtk/gtk.h>

#include <deque>

namespace voxtari::shell {

// A window pinned to the bottom-right corner of its output as a layer
// surface: where the compositor speaks the layer-shell protocol, the only way
// a Wayland client chooses where its window goes. The pinned window floats
// above every other window and never takes the keyboard focus, so the
// application being dictated into keeps it.
//
// Thread safety: main thread only (the GTK main loop).
class CornerLayer {
 public:
  // Gap to the output's right and bottom edges, in logical pixels.
  static constexpr int kMargin = 20;

  // Makes `window` a layer surface when the display is Wayland and the
  // compositor offers the protocol; gives back whether it did. Must come
  // before the window is realised.
  static bool pin(GtkWindow* window);

  explicit CornerLayer(GtkWindow* window);
  CornerLayer(const CornerLayer&) = delete;
  CornerLayer& operator=(const CornerLayer&) = delete;

  // Moves the window with the pointer while the button that pressed at
  // (x, y), in window coordinates, stays down: the compositor cannot move a
  // layer surface, so dragging shifts its margins instead.
  void begin_drag(double x, double y);

  // Pointer events of the window: window coordinates and the event's time
  // stamp.
  void pointer_moved(double x, double y, guint32 time);
  void button_released(double x, double y, guint32 time);

  bool dragging() const { return dragging_; }

 private:
  struct Margins {
    int right, bottom;
    bool operator==(const Margins&) const = default;
  };
  // A move asked of the compositor: the frame that carries it, and where.
  struct Move {
    gint64 frame;
    Margins margins;
  };
  bool shown_before(const Move& move, guint32 time) const;
  void forget_moves_shown_before(guint32 time);
  Margins wanted_for(double x, double y, const Margins& base) const;
  void ask(const Margins& wanted);

  GtkWindow* window_;
  bool dragging_ = false;
  double grab_x_ = 0, grab_y_ = 0;
  Margins pressed_{0, 0};
  // Compositors differ in what the pointer's window coordinates are relative
  // to while a button is held and the window moves under it. sway keeps them
  // relative to where the window was when the button went down; others take
  // where the window is, which lags behind the moves asked for, so there
  // each event is read against the last move shown before it happened (or a
  // fast drag would count the same distance twice and throw the window off
  // the pointer). The first is assumed until a release shows the second.
  bool relative_to_current_ = false;
  Margins shown_{0, 0};
  std::deque<Move> moves_;
};

}  // namespace voxtari::shell
