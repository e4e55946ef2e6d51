#include "platform/linux/wayland_clipboard.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "core/utf8_text.h"
#include "platform/linux/wayland_tool.h"

namespace voxtari::platform::wayland {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kToolLimit = 5s;
constexpr auto kMainLoopLimit = 3s;

class DataControlClipboard final : public TextClipboard {
 public:
  Result<std::optional<std::string>> read() override {
    // "text" takes whichever text type the owner offers; an empty or
    // non-text clipboard is an exit status of 1.
    auto run = run_tool({"wl-paste", "--no-newline", "--type", "text"}, "", kToolLimit);
    if (!run) return failure(run.error());
    if (run->status != 0) return std::optional<std::string>();
    return std::optional<std::string>(std::move(run->output));
  }

  Result<Offer> try_offer(const std::string& text) override {
    // wl-copy returns once the selection is set and leaves a copy of itself
    // serving it until another client takes the clipboard.
    auto run = run_tool({"wl-copy", "--type", "text/plain;charset=utf-8"}, to_valid_utf8(text),
                        kToolLimit);
    if (!run) return failure(run.error());
    if (run->status != 0) return failure(describe_failure("wl-copy", *run));
    return Offer::taken;
  }

  // wl-copy serves requests from its own process, so none are seen here.
  bool wait_for_request(Clock::time_point) override { return false; }
};

// Runs `work` on the default main context and waits for its answer.
template <class T, class Work>
Result<T> on_main_loop(Work work) {
  struct Call {
    Work work;
    std::promise<Result<T>> answer;
  };
  auto* call = new Call{std::move(work), {}};
  // The future is taken before the hand-over, because the main loop may have run and deleted the
  // call by the time the next statement returns.
  auto answered = call->answer.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->work(std::move(c->answer));
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<Call*>(data); });
  // Giving up cancels nothing: the work may still run later, and its answer then goes to a future
  // that nobody reads.
  if (answered.wait_for(kMainLoopLimit) != std::future_status::ready)
    return failure("the main loop did not answer the clipboard request");
  return answered.get();
}

// Wayland gives the clipboard to the client with the keyboard focus alone:
// mutter cancels any other client's offer, wlroots drops one whose serial
// is older than the clipboard's without a word, and only the focused client
// is told what the clipboard holds, so any other's idea of it is stale. The
// toolkit knows nothing of this: it reports a refused offer as taken and
// answers a read from the last content it was told of.
//
// X (a toolkit display of that kind, as in tests) has no such rule.
bool on_wayland() {
  return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
}

bool have_keyboard() {
  if (!on_wayland()) return true;
  GList* windows = gtk_window_list_toplevels();
  bool active = false;
  for (GList* w = windows; w; w = w->next)
    active = active || gtk_window_is_active(GTK_WINDOW(w->data));
  g_list_free(windows);
  return active;
}

// Shared with the toolkit's callbacks, which may come after a wait gave up.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t requests = 0;
  // Main loop only: how often the compositor told us of a new clipboard
  // content (as it does the client with the keyboard, our own offers
  // included); the text refused last, offered again once one of our
  // windows has the keyboard; the handlers that watch for these.
  uint64_t owner_changes = 0;
  std::optional<std::string> refused;
  gulong owner_handler = 0;
  gulong focus_hook = 0;
};

using SharedRef = std::shared_ptr<Shared>;

void delete_shared_ref(gpointer data) {
  delete static_cast<SharedRef*>(data);
}

guint focus_in_signal() {
  return g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET);
}

struct Offered {
  std::string text;
  SharedRef shared;
};

// On the main loop: puts the text on the toolkit's clipboard and tells
// `done` whether the compositor let us have it. It did when it then told us
// of a new content (its answer to the offer comes within a round trip, and
// the toolkit's event for it at the main loop's next turns) and the toolkit
// still owns the clipboard (it gives it up when the offer is cancelled,
// mutter's refusal).
void set_clipboard(const SharedRef& shared, const std::string& text,
                   std::function<void(Result<Offer>)> done) {
  static const GtkTargetEntry kTargets[] = {
      {const_cast<gchar*>("UTF8_STRING"), 0, 0},
      {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
      {const_cast<gchar*>("TEXT"), 0, 0},
      {const_cast<gchar*>("STRING"), 0, 0},
      {const_cast<gchar*>("text/plain"), 0, 0},
  };
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!shared->owner_handler) {
    shared->owner_handler = g_signal_connect_data(
        clipboard, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer data) {
          ++(*static_cast<SharedRef*>(data))->owner_changes;
        }),
        new SharedRef(shared), [](gpointer data, GClosure*) { delete_shared_ref(data); },
        GConnectFlags(0));
  }
  const uint64_t before = shared->owner_changes;
  auto* offered = new Offered{text, shared};
  const gboolean taken = gtk_clipboard_set_with_data(
      clipboard, kTargets, G_N_ELEMENTS(kTargets),
      [](GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
        auto* o = static_cast<Offered*>(owner);
        gtk_selection_data_set_text(data, o->text.c_str(), static_cast<gint>(o->text.size()));
        std::lock_guard lock(o->shared->mutex);
        ++o->shared->requests;
        o->shared->changed.notify_all();
      },
      [](GtkClipboard*, gpointer owner) { delete static_cast<Offered*>(owner); }, offered);
  if (!taken) {
    delete offered;
    done(failure("the clipboard could not be taken"));
    return;
  }
  gdk_display_sync(gdk_display_get_default());
  struct Check {
    SharedRef shared;
    std::string text;
    uint64_t before;
    std::function<void(Result<Offer>)> done;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Check*>(data);
        const bool held =
            have_keyboard() && (c->shared->owner_changes > c->before || !on_wayland()) &&
            gdk_selection_owner_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
        if (held)
          c->shared->refused.reset();
        else
          c->shared->refused = c->text;
        c->done(held ? Offer::taken : Offer::refused);
        return G_SOURCE_REMOVE;
      },
      new Check{shared, text, before, std::move(done)},
      [](gpointer data) { delete static_cast<Check*>(data); });
}

// Offers the refused text again once one of our windows has the keyboard.
// The hook sees the focus coming before the window is marked active, so the
// offer waits for the main loop's next turn.
gboolean on_focus_in(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
  if (!GTK_IS_WINDOW(g_value_get_object(&values[0]))) return TRUE;
  const SharedRef& shared = *static_cast<SharedRef*>(data);
  if (!shared->refused) return TRUE;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        const SharedRef& shared = *static_cast<SharedRef*>(data);
        if (shared->refused && have_keyboard())
          set_clipboard(shared, std::string(*shared->refused), [](Result<Offer>) {});
        return G_SOURCE_REMOVE;
      },
      new SharedRef(shared), delete_shared_ref);
  return TRUE;
}

class ToolkitClipboard final : public TextClipboard {
 public:
  ~ToolkitClipboard() override {
    // The handlers are on the main loop's side; their removal goes there.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const SharedRef& shared = *static_cast<SharedRef*>(data);
          if (shared->focus_hook)
            g_signal_remove_emission_hook(focus_in_signal(), shared->focus_hook);
          if (shared->owner_handler)
            g_signal_handler_disconnect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                        shared->owner_handler);
          return G_SOURCE_REMOVE;
        },
        new SharedRef(shared_), delete_shared_ref);
  }

  Result<std::optional<std::string>> read() override {
    using Text = std::optional<std::string>;
    return on_main_loop<Text>([](std::promise<Result<Text>> answer) {
      if (!have_keyboard()) {
        answer.set_value(Text());
        return;
      }
      auto* pending = new std::promise<Result<Text>>(std::move(answer));
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            auto* p = static_cast<std::promise<Result<Text>>*>(data);
            p->set_value(text ? Text(text) : Text());
            delete p;
          },
          pending);
    });
  }

  Result<Offer> try_offer(const std::string& text) override {
    {
      std::lock_guard lock(shared_->mutex);
      seen_ = shared_->requests;
    }
    return on_main_loop<Offer>([shared = shared_,
                                text = to_valid_utf8(text)](std::promise<Result<Offer>> answer) {
      auto pending = std::make_shared<std::promise<Result<Offer>>>(std::move(answer));
      set_clipboard(shared, text,
                    [pending](Result<Offer> offered) { pending->set_value(std::move(offered)); });
      // After the toolkit's clipboard made its widget, whose class has
      // the signal.
      if (!shared->focus_hook)
        shared->focus_hook = g_signal_add_emission_hook(focus_in_signal(), 0, on_focus_in,
                                                        new SharedRef(shared), delete_shared_ref);
    });
  }

  bool wait_for_request(Clock::time_point until) override {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_until(lock, until, [&] { return shared_->requests > seen_; });
  }

 private:
  SharedRef shared_ = std::make_shared<Shared>();
  uint64_t seen_ = 0;
};

}  // namespace

Result<void> TextClipboard::offer(const std::string& text) {
  auto offered = try_offer(text);
  if (!offered) return failure(offered.error());
  if (*offered == Offer::refused)
    return failure(
        "another application has the keyboard, and the desktop gives the clipboard "
        "only to it");
  return {};
}

std::unique_ptr<TextClipboard> make_data_control_clipboard() {
  return std::make_unique<DataControlClipboard>();
}

std::unique_ptr<TextClipboard> make_toolkit_clipboard() {
  return std::make_unique<ToolkitClipboard>();
}

}  // namespace voxtari::platform::wayland
