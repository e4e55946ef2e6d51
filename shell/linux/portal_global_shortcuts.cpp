#include "shell/linux/portal_global_shortcuts.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "shell/accelerator.h"
#include "shell/linux/portal_trigger.h"

namespace voxtari::shell {
namespace {

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kNoKeyText = "Unable to register accelerator (unknown VKCode for this char).";

// Request.Response codes.
constexpr guint32 kResponseSuccess = 0;
constexpr guint32 kResponseCancelled = 1;

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// What a failed call to the portal means: no portal on the bus, or one
// without this interface, is the case the user can work around.
std::string call_failure_text(const GError* error) {
  if (std::unique_ptr<gchar, GFree<gchar>> name{g_dbus_error_get_remote_error(error)}) {
    const std::string_view remote = name.get();
    for (const char* missing :
         {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
          "org.freedesktop.DBus.Error.UnknownMethod", "org.freedesktop.DBus.Error.UnknownInterface",
          "org.freedesktop.DBus.Error.UnknownObject"})
      if (remote == missing) return kNoShortcutPortalText;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return kPortalSilentText;
  std::string message = error->message;
  if (ErrorPtr copy{g_error_copy(error)}) {
    GError* raw = copy.get();
    g_dbus_error_strip_remote_error(raw);
    message = raw->message;
  }
  return std::string(kShortcutNotBoundText) + ": " + message;
}

// The part of a request or session path that stands for the caller:
// its unique name without the colon, dots as underscores.
std::string sender_path_element(const char* unique_name) {
  std::string element = unique_name && *unique_name == ':' ? unique_name + 1 : "";
  std::replace(element.begin(), element.end(), '.', '_');
  return element;
}

// Tokens are unique across every service of this process: request and
// session paths of one connection must not repeat.
std::string next_token(const char* kind) {
  static std::uint64_t counter = 0;
  return std::string("voxtari_") + kind + std::to_string(++counter);
}

// The string or object path stored under `key` in a vardict.
std::optional<std::string> path_in(GVariant* vardict, const char* key) {
  VariantPtr value{g_variant_lookup_value(vardict, key, nullptr)};
  if (!value) return std::nullopt;
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
    return std::nullopt;
  const char* text = g_variant_get_string(value.get(), nullptr);
  if (!g_variant_is_object_path(text)) return std::nullopt;
  return std::string(text);
}

// `lost`: the portal that held the binding left the bus; waiting for it
// (or a new one) to bind again.
enum class Stage { creating, binding, bound, lost };

struct Registration {
  std::string accelerator;
  Accelerator parsed;
  std::string trigger;  // also the shortcut's id inside its session
  ShortcutService::Handler on_press;
  ShortcutService::Done done;  // empty once answered
  Stage stage = Stage::creating;
  std::string session;  // known once CreateSession answered
  std::string request;  // the Request being waited for, if any
  // Binding again after the portal came back: the outcome goes to the
  // health handler, since `done` was answered long ago.
  bool restoring = false;
  bool told_unrestorable = false;
};

// A wait for one Request's Response signal, with its time-out.
struct Waiter {
  std::uint64_t registration = 0;
  Stage stage = Stage::creating;
  std::string request;
  guint subscription = 0;
  GSource* timeout = nullptr;
};

}  // namespace

struct PortalGlobalShortcuts::State : std::enable_shared_from_this<State> {
  PortalShortcutOptions options;
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::string sender;  // our unique name as it appears in portal paths
  guint activated = 0;
  guint deactivated = 0;
  guint closed = 0;
  guint name_watch = 0;
  std::string owner;  // the portal's unique name while it is on the bus
  GSource* rebind_timer = nullptr;
  Handler on_release;
  HealthHandler on_health;
  std::map<std::uint64_t, Registration> registrations;
  std::map<std::uint64_t, Waiter> waiters;
  std::uint64_t next_id = 0;

  // What a signal subscription, a time-out or a pending call holds: the
  // state may be gone by the time it fires.
  struct Link {
    std::weak_ptr<State> state;
    std::uint64_t id;
  };
  static void free_link(gpointer link) { delete static_cast<Link*>(link); }
  Link* link(std::uint64_t id) { return new Link{weak_from_this(), id}; }

  ~State() {
    g_cancellable_cancel(cancellable);
    stop_rebind_timer();
    for (auto& [id, waiter] : waiters) forget(waiter);
    if (name_watch) g_bus_unwatch_name(name_watch);
    if (bus) {
      for (guint* subscription : {&activated, &deactivated, &closed})
        if (*subscription) g_dbus_connection_signal_unsubscribe(bus, *subscription);
      for (const auto& [id, r] : registrations) close_session(r.session);
      g_object_unref(bus);
    }
    g_object_unref(cancellable);
    if (context) g_main_context_unref(context);
  }

  Registration* find(std::uint64_t id) {
    auto it = registrations.find(id);
    return it == registrations.end() ? nullptr : &it->second;
  }

  // Fire and forget: nothing is left to do whatever the portal answers.
  void call_close(const std::string& path, const char* interface) {
    if (!bus || path.empty()) return;
    g_dbus_connection_call(bus, options.bus_name.c_str(), path.c_str(), interface, "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }
  void close_session(const std::string& path) { call_close(path, kSessionInterface); }

  void forget(Waiter& waiter) {
    if (waiter.subscription) g_dbus_connection_signal_unsubscribe(bus, waiter.subscription);
    waiter.subscription = 0;
    if (waiter.timeout) {
      g_source_destroy(waiter.timeout);
      g_source_unref(waiter.timeout);
      waiter.timeout = nullptr;
    }
  }

  void tell(const std::string& accelerator, ShortcutHealth health, const std::string& detail) {
    // Copied: the handler may replace itself.
    const HealthHandler handler = on_health;
    if (handler) handler(accelerator, health, detail);
  }

  // Answers the registration's caller once, leaving the registration in
  // place (bound) or removing it (refused). A registration binding again
  // after the portal came back stays either way: it is told to the health
  // handler, and a refused one waits for the portal's next return. The
  // caller may re-enter.
  void answer(std::uint64_t id, Result<void> outcome) {
    Registration* r = find(id);
    if (!r) return;
    if (r->restoring) {
      const std::string accelerator = r->accelerator;
      if (outcome) {
        r->restoring = false;
        r->told_unrestorable = false;
        return tell(accelerator, ShortcutHealth::restored, "");
      }
      close_session(r->session);
      r->session.clear();
      r->request.clear();
      r->stage = Stage::lost;
      stop_waiting_for(id, /*every_stage=*/true);
      if (std::exchange(r->told_unrestorable, true)) return;
      return tell(accelerator, ShortcutHealth::unrestorable, outcome.error());
    }
    Done done = std::exchange(r->done, {});
    if (!outcome) {
      close_session(r->session);
      registrations.erase(id);
      stop_waiting_for(id);
    }
    if (done) done(std::move(outcome));
  }

  // Stops the waits of a registration that is gone, except for a session
  // still being created: its answer names the session, which is then closed.
  void stop_waiting_for(std::uint64_t registration, bool every_stage = false) {
    for (auto it = waiters.begin(); it != waiters.end();) {
      if (it->second.registration == registration &&
          (every_stage || it->second.stage != Stage::creating)) {
        forget(it->second);
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
  }

  void subscribe_response(std::uint64_t waiter_id) {
    Waiter& waiter = waiters[waiter_id];
    waiter.subscription = g_dbus_connection_signal_subscribe(
        bus, options.bus_name.c_str(), kRequestInterface, "Response", waiter.request.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::on_response, link(waiter_id), &State::free_link);
  }

  // An older portal may name the request otherwise than predicted.
  void follow_request(std::uint64_t waiter_id, const std::string& returned) {
    auto it = waiters.find(waiter_id);
    if (it == waiters.end() || it->second.request == returned) return;
    g_dbus_connection_signal_unsubscribe(bus, it->second.subscription);
    it->second.request = returned;
    subscribe_response(waiter_id);
    if (Registration* r = find(it->second.registration)) r->request = returned;
  }

  // The method call that opened a request failed outright.
  void call_failed(std::uint64_t waiter_id, const GError* error) {
    auto it = waiters.find(waiter_id);
    if (it == waiters.end()) return;
    const std::uint64_t registration = it->second.registration;
    forget(it->second);
    waiters.erase(it);
    answer(registration, failure(call_failure_text(error)));
  }

  void start(std::uint64_t id) {
    find(id)->stage = Stage::creating;
    const std::string token = next_token("request");
    const std::string session_token = next_token("session");
    const std::uint64_t waiter = ++next_id;
    find(id)->request = await_response(waiter, id, Stage::creating, token);
    GVariantBuilder options_builder;
    g_variant_builder_init(&options_builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options_builder, "{sv}", "handle_token",
                          g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options_builder, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    g_dbus_connection_call(bus, options.bus_name.c_str(), kPortalPath, kShortcutsInterface,
                           "CreateSession", g_variant_new("(a{sv})", &options_builder),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                           &State::on_request_opened, link(waiter));
  }

  void bind(std::uint64_t id) {
    Registration& r = registrations.at(id);
    r.stage = Stage::binding;
    const std::string token = next_token("request");
    const std::uint64_t waiter = ++next_id;
    r.request = await_response(waiter, id, Stage::binding, token);

    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description",
                          g_variant_new_string(options.description.c_str()));
    g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                          g_variant_new_string(r.trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", r.trigger.c_str(), &shortcut);
    GVariantBuilder call_options;
    g_variant_builder_init(&call_options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&call_options, "{sv}", "handle_token",
                          g_variant_new_string(token.c_str()));
    // No parent window: a Wayland handle would need an exported toplevel,
    // and the desktop centres its dialog without one.
    g_dbus_connection_call(
        bus, options.bus_name.c_str(), kPortalPath, kShortcutsInterface, "BindShortcuts",
        g_variant_new("(oa(sa{sv})sa{sv})", r.session.c_str(), &shortcuts, "", &call_options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &State::on_request_opened,
        link(waiter));
  }

  // Listens for the Response to the request the next call will make. The
  // portal names the request after our unique name and the token we pass,
  // so the subscription is in place before the call can be answered.
  std::string await_response(std::uint64_t waiter_id, std::uint64_t registration, Stage stage,
                             const std::string& token) {
    Waiter& waiter = waiters[waiter_id];
    waiter.registration = registration;
    waiter.stage = stage;
    waiter.request = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    subscribe_response(waiter_id);
    const auto ms = std::clamp<std::int64_t>(options.answer_timeout.count(), 0, G_MAXUINT);
    waiter.timeout = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(waiter.timeout, &State::on_timeout, link(waiter_id), &State::free_link);
    g_source_attach(waiter.timeout, context);
    return waiter.request;
  }

  void responded(std::uint64_t waiter_id, guint32 code, GVariant* results) {
    auto it = waiters.find(waiter_id);
    if (it == waiters.end()) return;
    const Waiter waiter = it->second;
    forget(it->second);
    waiters.erase(it);

    Registration* r = find(waiter.registration);
    if (waiter.stage == Stage::creating) {
      const auto session = code == kResponseSuccess ? path_in(results, "session_handle")
                                                    : std::optional<std::string>();
      // Withdrawn meanwhile: the session it made is not wanted.
      if (!r) {
        if (session) close_session(*session);
        return;
      }
      r->request.clear();
      if (code != kResponseSuccess || !session)
        return answer(
            waiter.registration,
            failure(code == kResponseCancelled ? kShortcutCancelledText : kShortcutNotBoundText));
      r->session = *session;
      return bind(waiter.registration);
    }
    if (!r) return;
    r->request.clear();
    // The bound triggers in the results are left alone: the user may have
    // chosen another one, and some desktops return none at all.
    if (code != kResponseSuccess)
      return answer(
          waiter.registration,
          failure(code == kResponseCancelled ? kShortcutCancelledText : kShortcutNotBoundText));
    r->stage = Stage::bound;
    answer(waiter.registration, {});
  }

  void timed_out(std::uint64_t waiter_id) {
    auto it = waiters.find(waiter_id);
    if (it == waiters.end()) return;
    const Waiter waiter = it->second;
    // The source is being dispatched: it ends when this returns false.
    g_source_unref(it->second.timeout);
    it->second.timeout = nullptr;
    forget(it->second);
    waiters.erase(it);
    call_close(waiter.request, kRequestInterface);
    answer(waiter.registration, failure(kPortalSilentText));
  }

  // The registration bound in `session` under `shortcut_id`, if any.
  const Registration* bound_in(const char* session, const char* shortcut_id) const {
    for (const auto& [id, r] : registrations)
      if (r.stage == Stage::bound && r.session == session && r.trigger == shortcut_id) return &r;
    return nullptr;
  }

  // GLib callbacks. Each takes a strong reference for its duration, so that
  // a handler that destroys the service leaves the state until it returns.

  static void on_request_opened(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Link> link(static_cast<Link*>(data));
    GError* raw = nullptr;
    VariantPtr reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw)};
    ErrorPtr error{raw};
    const auto self = link->state.lock();
    if (!self) return;
    if (!reply) return self->call_failed(link->id, error.get());
    const char* returned = nullptr;
    g_variant_get(reply.get(), "(&o)", &returned);
    self->follow_request(link->id, returned);
  }

  static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* parameters, gpointer data) {
    const auto* link = static_cast<const Link*>(data);
    const auto self = link->state.lock();
    if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    const VariantPtr owned{results};
    self->responded(link->id, code, results);
  }

  static gboolean on_timeout(gpointer data) {
    const auto* link = static_cast<const Link*>(data);
    if (const auto self = link->state.lock()) self->timed_out(link->id);
    return G_SOURCE_REMOVE;
  }

  // Activated and Deactivated: (o session, s shortcut id, t timestamp, a{sv}).
  static void on_shortcut_signal(GDBusConnection*, const char*, const char*, const char*,
                                 const char* signal, GVariant* parameters, gpointer data) {
    const auto* link = static_cast<const Link*>(data);
    const auto self = link->state.lock();
    if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* shortcut_id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &shortcut_id, nullptr, nullptr);
    const Registration* r = self->bound_in(session, shortcut_id);
    if (!r) return;
    // The handler may unregister, and so destroy, the registration.
    const std::string accelerator = r->accelerator;
    const Handler handler =
        std::string_view(signal) == "Activated" ? r->on_press : self->on_release;
    if (handler) handler(accelerator);
  }

  // The desktop closed one of our sessions (the user revoked it, say).
  static void on_session_closed(GDBusConnection*, const char*, const char* path, const char*,
                                const char*, GVariant*, gpointer data) {
    const auto* link = static_cast<const Link*>(data);
    const auto self = link->state.lock();
    if (!self) return;
    for (auto& [id, r] : self->registrations) {
      if (r.session != path) continue;
      r.session.clear();  // nothing left to close
      if (r.done) return self->answer(id, failure(kShortcutNotBoundText));
      self->registrations.erase(id);
      return;
    }
  }

  // The portal left the bus (it ended or restarted): its sessions, and the
  // bindings in them, went with it. Every registration starts over once it
  // is back; the requests under way are not answered by anyone now.
  void portal_vanished() {
    if (owner.empty()) return;  // never there: nothing was bound
    owner.clear();
    std::vector<std::string> lost;
    for (auto& [id, r] : registrations) {
      if (r.stage == Stage::lost) continue;
      if (r.stage == Stage::bound) {
        r.restoring = true;
        lost.push_back(r.accelerator);
      }
      stop_waiting_for(id, /*every_stage=*/true);
      r.session.clear();
      r.request.clear();
      r.stage = Stage::lost;
    }
    // A portal started on demand comes back only when called.
    stop_rebind_timer();
    const auto ms = std::clamp<std::int64_t>(options.rebind_wait.count(), 0, G_MAXUINT);
    rebind_timer = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(rebind_timer, &State::on_rebind_timer, link(0), &State::free_link);
    g_source_attach(rebind_timer, context);
    for (const std::string& accelerator : lost)
      tell(accelerator, ShortcutHealth::lost, "the desktop portal left the session bus");
  }

  void rebind_lost() {
    stop_rebind_timer();
    std::vector<std::uint64_t> lost;
    for (const auto& [id, r] : registrations)
      if (r.stage == Stage::lost) lost.push_back(id);
    for (std::uint64_t id : lost)
      if (find(id)) start(id);
  }

  void stop_rebind_timer() {
    if (!rebind_timer) return;
    g_source_destroy(rebind_timer);
    g_source_unref(rebind_timer);
    rebind_timer = nullptr;
  }

  static gboolean on_rebind_timer(gpointer data) {
    const auto* link = static_cast<const Link*>(data);
    if (const auto self = link->state.lock()) {
      // The source is being dispatched: it ends when this returns false.
      g_source_unref(self->rebind_timer);
      self->rebind_timer = nullptr;
      self->rebind_lost();
    }
    return G_SOURCE_REMOVE;
  }

  static void on_name_appeared(GDBusConnection*, const char*, const char* name_owner,
                               gpointer data) {
    const auto* link = static_cast<const Link*>(data);
    const auto self = link->state.lock();
    if (!self) return;
    self->owner = name_owner ? name_owner : "";
    self->rebind_lost();
  }

  static void on_name_vanished(GDBusConnection*, const char*, gpointer data) {
    const auto* link = static_cast<const Link*>(data);
    if (const auto self = link->state.lock()) self->portal_vanished();
  }

  void listen() {
    // Does not start the portal: only follows who owns its name.
    name_watch = g_bus_watch_name_on_connection(
        bus, options.bus_name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, &State::on_name_appeared,
        &State::on_name_vanished, link(0), &State::free_link);
    for (auto [signal, subscription] :
         {std::pair{"Activated", &activated}, std::pair{"Deactivated", &deactivated}})
      *subscription = g_dbus_connection_signal_subscribe(
          bus, options.bus_name.c_str(), kShortcutsInterface, signal, kPortalPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &State::on_shortcut_signal, link(0), &State::free_link);
    closed = g_dbus_connection_signal_subscribe(
        bus, options.bus_name.c_str(), kSessionInterface, "Closed", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &State::on_session_closed, link(0), &State::free_link);
  }
};

PortalGlobalShortcuts::PortalGlobalShortcuts(std::shared_ptr<State> state)
    : state_(std::move(state)) {}

PortalGlobalShortcuts::~PortalGlobalShortcuts() = default;

std::unique_ptr<PortalGlobalShortcuts> make_portal_shortcut_service(PortalShortcutOptions options) {
  auto state = std::make_shared<PortalGlobalShortcuts::State>();
  state->options = std::move(options);
  state->context = g_main_context_ref_thread_default();
  GError* raw = nullptr;
  state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error{raw};
  if (state->bus) {
    state->sender = sender_path_element(g_dbus_connection_get_unique_name(state->bus));
    state->listen();
  }
  return std::unique_ptr<PortalGlobalShortcuts>(new PortalGlobalShortcuts(std::move(state)));
}

void PortalGlobalShortcuts::register_shortcut_async(const std::string& accelerator,
                                                    Handler on_press, Done done) {
  State& s = *state_;
  const auto parsed = parse_accelerator(accelerator);
  if (!parsed) return done(failure(parsed.error()));
  const auto trigger = portal_trigger(*parsed);
  if (!trigger) return done(failure(kNoKeyText));
  for (const auto& [id, r] : s.registrations)
    if (r.accelerator == accelerator || r.parsed == *parsed)
      return done(failure("hotkey already registered: " + accelerator));
  if (!s.bus) return done(failure(kNoShortcutPortalText));

  const std::uint64_t id = ++s.next_id;
  Registration& r = s.registrations[id];
  r.accelerator = accelerator;
  r.parsed = *parsed;
  r.trigger = *trigger;
  r.on_press = std::move(on_press);
  r.done = std::move(done);
  s.start(id);
}

Result<void> PortalGlobalShortcuts::register_shortcut(const std::string& accelerator,
                                                      Handler on_press) {
  auto outcome = std::make_shared<std::optional<Result<void>>>();
  register_shortcut_async(accelerator, std::move(on_press),
                          [outcome](Result<void> result) { *outcome = std::move(result); });
  // The service may be destroyed by whatever runs meanwhile: nothing of it
  // is touched once the wait has begun.
  const std::weak_ptr<State> alive = state_;
  GMainContext* context = g_main_context_ref(state_->context);
  while (!*outcome && !alive.expired()) g_main_context_iteration(context, TRUE);
  g_main_context_unref(context);
  if (!*outcome) return failure("the shortcut service was closed");
  return std::move(**outcome);
}

Result<void> PortalGlobalShortcuts::unregister_shortcut(const std::string& accelerator) {
  State& s = *state_;
  const auto found =
      std::find_if(s.registrations.begin(), s.registrations.end(),
                   [&](const auto& entry) { return entry.second.accelerator == accelerator; });
  if (found == s.registrations.end()) return {};
  const std::uint64_t id = found->first;
  // A pending request is withdrawn at the desktop (its dialog closes); a
  // session still being created is closed once its answer names it.
  s.call_close(found->second.request, kRequestInterface);
  found->second.restoring = false;  // gone, not waiting to come back
  s.answer(id, failure("ショートカットの登録は完了前に取り消されました"));
  return {};
}

void PortalGlobalShortcuts::set_release_handler(Handler on_release) {
  state_->on_release = std::move(on_release);
}

void PortalGlobalShortcuts::set_health_handler(HealthHandler on_change) {
  state_->on_health = std::move(on_change);
}

bool portal_global_shortcuts_available(std::chrono::milliseconds timeout,
                                       const std::string& bus_name) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error{raw};
  if (!bus) return false;
  const int ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 1, G_MAXINT));
  VariantPtr reply{g_dbus_connection_call_sync(
      bus, bus_name.c_str(), kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, ms, nullptr, nullptr)};
  g_object_unref(bus);
  return reply != nullptr;
}

}  // namespace voxtari::shell
