// The compositor's globals, listed on a short-lived connection of our own so
// that nothing depends on how the toolkit uses its connection.
#include <wayland-client.h>

#include <cstring>
#include <string>

#include "platform/linux/wayland_paste.h"

namespace voxtari::platform {
namespace {

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  auto* offers = static_cast<WaylandOffers*>(data);
  if (std::strcmp(interface, "zwp_virtual_keyboard_manager_v1") == 0)
    offers->virtual_keyboard = true;
  else if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0)
    offers->data_control = true;
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kListener = {on_global, on_global_remove};

}  // namespace

Result<WaylandOffers> probe_wayland_compositor() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return failure("cannot connect to the Wayland compositor");
  WaylandOffers offers;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, &offers);
  const int answered = wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (answered < 0) return failure("the Wayland compositor did not answer");
  return offers;
}

}  // namespace voxtari::platform
