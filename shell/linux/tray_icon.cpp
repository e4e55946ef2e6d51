/*
 * Puts a status icon with a three-entry menu into the desktop's tray through
 * libayatana-appindicator. TrayIcon::create builds a heap-allocated TrayIconState holding the
 * indicator, the menu and the callbacks, and the menu items keep raw pointers into it, so that
 * state must stay at one address while the menu exists. Later changes go through TrayIcon::show.
 * The watcher check is a separate blocking D-Bus question that shares nothing with the icon.
 */
#include "shell/linux/tray_icon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <utility>

namespace voxtari::shell {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

struct Look {
  const char* icon;
  const char* description;
};

// Named icons of the freedesktop naming scheme, which every icon theme has.
Look look_of(TrayState state) {
  switch (state) {
    case TrayState::recording:
      return {"media-record", "録音中"};
    case TrayState::processing:
      return {"view-refresh", "処理中"};
    case TrayState::idle:
      break;
  }
  return {"audio-input-microphone", "待機中"};
}

}  // namespace

struct TrayIconState {
  TrayMenuActions actions;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // What the indicator displays now; TrayIcon::show compares against it to skip repeats.
  TrayState shown = TrayState::idle;

  // Sets icon and title without comparing. create relies on that: `shown` already starts as idle,
  // so TrayIcon::show(idle) would do nothing and leave the title unset.
  void show(TrayState state) {
    const Look look = look_of(state);
    app_indicator_set_icon_full(indicator, look.icon, look.description);
    app_indicator_set_title(indicator, (std::string("Voxtari: ") + look.description).c_str());
    shown = state;
  }
};

namespace {

void add_entry(TrayIconState* state, const char* label,
               std::function<void()> TrayMenuActions::*action) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  // The menu item keeps a pointer to its action; both live as long as the icon.
  g_object_set_data(G_OBJECT(item), "voxtari-action", &(state->actions.*action));
  // The lambda captures nothing, so the plus sign can turn it into the plain function pointer GLib
  // needs; the action travels as data on the item.
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer) {
                     auto* action = static_cast<std::function<void()>*>(
                         g_object_get_data(G_OBJECT(item), "voxtari-action"));
                     // Calling an empty std::function would throw, so an entry without an action
                     // does nothing.
                     if (action && *action) (*action)();
                   }),
                   nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), item);
  gtk_widget_show(item);
}

}  // namespace

bool status_notifier_watcher_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // The timeout is in milliseconds. A failed or late call gives null, which counts as no watcher.
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  g_object_unref(bus);
  if (!answer) return false;
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned;
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayMenuActions actions) {
  auto inner = std::make_unique<TrayIconState>();
  inner->actions = std::move(actions);
  inner->indicator = app_indicator_new("voxtari", look_of(TrayState::idle).icon,
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!inner->indicator) return failure("cannot create the tray icon");
  inner->menu = gtk_menu_new();
  // A new widget has a floating reference; sinking it gives this state a reference of its own,
  // which the destructor drops.
  g_object_ref_sink(inner->menu);
  add_entry(inner.get(), "録音開始/停止", &TrayMenuActions::toggle_recording);
  add_entry(inner.get(), "ウィンドウを表示", &TrayMenuActions::show_window);
  add_entry(inner.get(), "終了", &TrayMenuActions::quit);
  app_indicator_set_menu(inner->indicator, GTK_MENU(inner->menu));
  inner->show(TrayState::idle);
  app_indicator_set_status(inner->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(inner)));
}

TrayIcon::TrayIcon(std::unique_ptr<TrayIconState> state) : state_(std::move(state)) {}

void TrayIcon::show(TrayState state) {
  if (state != state_->shown) state_->show(state);
}

// state_ is freed only after this body, so the actions outlive the menu items that point at them.
TrayIcon::~TrayIcon() {
  app_indicator_set_status(state_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(state_->indicator);
  gtk_widget_destroy(state_->menu);
  g_object_unref(state_->menu);
}

}  // namespace voxtari::shell
