// org.freedesktop.portal.RemoteDesktop over GDBus. Every portal request
// answers through a Response signal on a request object whose path we can
// compute beforehand (from our unique bus name and a token of ours), so the
// signal is subscribed to before the call is made and cannot be missed. The
// signals are taken on a main context private to the calling thread.
#include "platform/linux/portal_keyboard.h"

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace voxtari::platform::portal {
namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr uint32_t kKeyboardDevice = 1;
// The user answers the consent dialog of Start; the others are quick.
constexpr int kQuickLimitMs = 10'000;
constexpr int kConsentLimitMs = 5 * 60'000;

template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  explicit Owned(T* value) : p(value) {}
  ~Owned() {
    if (p) Free(p);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

void unref_object(GDBusConnection* c) {
  g_object_unref(c);
}
using Connection = Owned<GDBusConnection, unref_object>;
using Variant = Owned<GVariant, g_variant_unref>;

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus failure";
  if (error) g_error_free(error);
  return text;
}

struct Response {
  uint32_t code = 2;
  GVariant* results = nullptr;  // owned
  bool arrived = false;
};

// Calls `method` (its arguments built with the options dictionary, which
// gets our handle_token) and waits for the request's Response.
Result<Variant*> request(GDBusConnection* bus, const char* method,
                         const std::function<GVariant*(GVariant* options)>& arguments, int limit_ms,
                         GVariantBuilder* options) {
  static std::atomic<unsigned> counter{0};
  const std::string token = "voxtari" + std::to_string(++counter);
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without ':'
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string path = std::string(kObjectPath) + "/request/" + sender + "/" + token;
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Response response;
  // Any sender: the portal's signals come from its unique name, which the
  // bus would have to resolve for us.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, nullptr, kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        auto* r = static_cast<Response*>(data);
        if (r->arrived) return;
        g_variant_get(parameters, "(u@a{sv})", &r->code, &r->results);
        r->arrived = true;
      },
      &response, nullptr);
  GError* error = nullptr;
  std::optional<std::string> problem;
  // The match rule is added with an asynchronous call; one round trip on the
  // bus makes sure it is in place before the request can answer.
  Variant ping(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, kQuickLimitMs, nullptr, &error));
  if (!ping.p) problem = take_error(error);

  if (!problem) {
    Variant reply(g_dbus_connection_call_sync(
        bus, kBusName, kObjectPath, kInterface, method, arguments(g_variant_builder_end(options)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kQuickLimitMs, nullptr, &error));
    if (!reply.p) problem = std::string(method) + ": " + take_error(error);
  }
  if (!problem) {
    const gint64 deadline = g_get_monotonic_time() + gint64{limit_ms} * 1000;
    while (!response.arrived && g_get_monotonic_time() < deadline) {
      GSource* tick = g_timeout_source_new(100);
      g_source_set_callback(
          tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, context);
      g_main_context_iteration(context, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    if (!response.arrived) problem = std::string(method) + ": the portal did not answer";
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (problem) {
    if (response.results) g_variant_unref(response.results);
    return failure(*problem);
  }
  if (response.code != 0) {
    if (response.results) g_variant_unref(response.results);
    return failure(std::string(method) +
                   (response.code == 1 ? ": the user refused" : ": the portal failed"));
  }
  return new Variant(response.results);
}

struct Session {
  std::mutex mutex;  // one caller at a time
  Connection bus;
  std::string handle;
  std::optional<std::string> refused;
};

Session& session() {
  // Never destroyed: a paste may still run while the process exits.
  static auto* s = new Session();
  return *s;
}

std::atomic<bool> refused_flag{false};

Result<void> start(Session& s) {
  GError* error = nullptr;
  s.bus.p = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!s.bus.p) return failure("no session bus: " + take_error(error));

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("voxtari"));
  auto created = request(
      s.bus.p, "CreateSession", [](GVariant* o) { return g_variant_new("(@a{sv})", o); },
      kQuickLimitMs, &options);
  if (!created) return failure(created.error());
  std::unique_ptr<Variant> results(*created);
  const gchar* handle = nullptr;
  if (!results->p || !g_variant_lookup(results->p, "session_handle", "&s", &handle))
    return failure("CreateSession: the portal gave no session");
  s.handle = handle;

  const std::string session_path = s.handle;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
  auto selected = request(
      s.bus.p, "SelectDevices",
      [&](GVariant* o) { return g_variant_new("(o@a{sv})", session_path.c_str(), o); },
      kQuickLimitMs, &options);
  if (!selected) return failure(selected.error());
  delete *selected;

  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  auto started = request(
      s.bus.p, "Start",
      [&](GVariant* o) { return g_variant_new("(os@a{sv})", session_path.c_str(), "", o); },
      kConsentLimitMs, &options);
  if (!started) return failure(started.error());
  std::unique_ptr<Variant> granted(*started);
  guint32 devices = 0;
  if (granted->p) g_variant_lookup(granted->p, "devices", "u", &devices);
  if (!(devices & kKeyboardDevice)) return failure("Start: the keyboard was not granted");
  return {};
}

}  // namespace

Result<void> send_keysyms(const KeysymEvent* events, size_t count) {
  Session& s = session();
  std::lock_guard lock(s.mutex);
  if (s.refused) return failure(*s.refused);
  if (s.handle.empty() || !s.bus.p) {
    if (auto started = start(s); !started) {
      s.refused = "the desktop portal gives no keyboard: " + started.error();
      refused_flag = true;
      return failure(*s.refused);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        s.bus.p, kBusName, kObjectPath, kInterface, "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", s.handle.c_str(), nullptr, events[i].keysym,
                      events[i].pressed ? 1u : 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kQuickLimitMs, nullptr, &error));
    if (!reply.p) {
      const std::string text = "NotifyKeyboardKeysym: " + take_error(error);
      // A pressed Control must not stay down; the release is tried anyway.
      for (size_t j = i; j-- > 0;) {
        if (!events[j].pressed) continue;
        (void)g_dbus_connection_call_sync(
            s.bus.p, kBusName, kObjectPath, kInterface, "NotifyKeyboardKeysym",
            g_variant_new("(oa{sv}iu)", s.handle.c_str(), nullptr, events[j].keysym, 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kQuickLimitMs, nullptr, nullptr);
      }
      return failure(text);
    }
  }
  return {};
}

bool keyboard_refused() {
  return refused_flag.load();
}

bool portal_has_remote_desktop(int limit_ms) {
  GError* error = nullptr;
  Connection bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus.p) {
    if (error) g_error_free(error);
    return false;
  }
  Variant reply(g_dbus_connection_call_sync(
      bus.p, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      limit_ms, nullptr, &error));
  if (!reply.p) {
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

}  // namespace voxtari::platform::portal
