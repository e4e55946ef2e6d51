#include "app/window_event_hook.h"

namespace voxtari::app {

void on_window_event(std::string_view label, WindowEvent event, const EmitEvent& emit,
                     Console& console) {
  switch (event) {
    case WindowEvent::minimized:
      if (label == "main") emit(kWindowMinimizedEvent, nullptr, "main");
      break;
    case WindowEvent::destroyed:
      console.out(kWindowClosedLine);
      break;
    case WindowEvent::other:
      break;
  }
}

}  // namespace voxtari::app
