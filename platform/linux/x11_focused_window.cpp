#include "platform/linux/x11_focused_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace voxtari::platform::x11 {
namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// A window manager's frames and a toolkit's inner windows have no class of
// their own; a client window is never nested this deep.
constexpr int kMostAncestors = 16;

xcb_window_t active_window(xcb_connection_t* c, xcb_window_t root) {
  static constexpr char kName[] = "_NET_ACTIVE_WINDOW";
  Reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::strlen(kName), kName), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
  Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 4)
    return XCB_WINDOW_NONE;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()));
}

xcb_window_t input_focus(xcb_connection_t* c) {
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // PointerRoot (1) names no window of its own.
  if (!focus || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return XCB_WINDOW_NONE;
  return focus->focus;
}

// The property holds the instance name and the class name, each ended by a
// NUL; a missing end is tolerated.
std::optional<WindowClassNames> class_of(xcb_connection_t* c, xcb_window_t window) {
  Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
  if (!property || property->format != 8 || property->type != XCB_ATOM_STRING) return std::nullopt;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(property.get()));
  const std::string value(bytes, xcb_get_property_value_length(property.get()));
  const size_t end = value.find('\0');
  WindowClassNames names;
  names.instance = value.substr(0, end);
  if (end != std::string::npos) {
    const size_t class_end = value.find('\0', end + 1);
    names.class_name = value.substr(
        end + 1, class_end == std::string::npos ? std::string::npos : class_end - end - 1);
  }
  return names;
}

xcb_window_t parent_of(xcb_connection_t* c, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  return tree ? tree->parent : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

}  // namespace

Result<std::optional<WindowClassNames>> focused_window_class() {
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(nullptr, &screen_number));
  if (xcb_connection_has_error(c.get())) {
    const char* name = std::getenv("DISPLAY");
    return failure(std::string("cannot open the X display") +
                   (name && *name ? std::string(" \"") + name + "\"" : std::string()));
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0)
    return failure("the X display has no screen " + std::to_string(screen_number));
  const xcb_window_t root = screens.data->root;

  // The keys go to the input focus, so its window decides; a window manager
  // that keeps the focus on a frame of its own still names the client.
  for (const xcb_window_t start : {input_focus(c.get()), active_window(c.get(), root)}) {
    xcb_window_t window = start;
    for (int depth = 0; depth < kMostAncestors && window != XCB_WINDOW_NONE && window != root;
         ++depth) {
      if (auto names = class_of(c.get(), window)) return names;
      window = parent_of(c.get(), window);
    }
  }
  if (xcb_connection_has_error(c.get()))
    return failure("the connection to the X display closed while reading the focused window");
  return std::optional<WindowClassNames>();
}

}  // namespace voxtari::platform::x11
