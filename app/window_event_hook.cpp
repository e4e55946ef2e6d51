/*
 * Translates window events into page events for the main window, with a null payload because the
 * event name says everything. Minimising, activating or deactivating another window is ignored.
 */
#include "app/window_event_hook.h"

namespace voxtari::app {

void on_window_event(std::string_view label, shell::WindowEvent event, const shell::EmitEvent& emit,
                     Console& console) {
  switch (event) {
    case shell::WindowEvent::minimized:
      if (label == "main") emit(kWindowMinimizedEvent, nullptr, "main");
      break;
    case shell::WindowEvent::activated:
      if (label == "main") emit(kWindowActivatedEvent, nullptr, "main");
      break;
    case shell::WindowEvent::deactivated:
      if (label == "main") emit(kWindowDeactivatedEvent, nullptr, "main");
      break;
    case shell::WindowEvent::destroyed:
      // The label is not checked here, so destroying the overlay writes this line too.
      console.out(kWindowClosedLine);
      break;
    case shell::WindowEvent::other:
      break;
  }
}

}  // namespace voxtari::app
