/*
 * Reads and offers clipboard text in two ways behind one interface: by running the wl-paste and
 * wl-copy tools, or through GTK. The GTK way hands each piece of work to the default main context
 * with a promise, and the calling thread waits a limited time for the answer. What a callback
 * needs therefore lives on the heap, since it can run after the caller has left. A request counter
 * shared with the callbacks tells when the offered text was fetched.
 */
#include "platform/linux/wayland_clipboard.h"

#include <gtk/gtk.h>

#include <condition_variable>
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

  Result<void> offer(const std::string& text) override {
    // wl-copy returns once the selection is set and leaves a copy of itself
    // serving it until another client takes the clipboard.
    auto run = run_tool({"wl-copy", "--type", "text/plain;charset=utf-8"}, to_valid_utf8(text),
                        kToolLimit);
    if (!run) return failure(run.error());
    if (run->status != 0) return failure(describe_failure("wl-copy", *run));
    return {};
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

// Shared with the toolkit's callbacks, which may come after a wait gave up.
struct Requests {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;
};

class ToolkitClipboard final : public TextClipboard {
 public:
  Result<std::optional<std::string>> read() override {
    using Text = std::optional<std::string>;
    return on_main_loop<Text>([](std::promise<Result<Text>> answer) {
      // The text arrives in a later callback, so the promise moves to the heap; the callback
      // answers it once and deletes it.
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

  Result<void> offer(const std::string& text) override {
    struct Offered {
      std::string text;
      std::shared_ptr<Requests> requests;
    };
    {
      // The count is noted before the new text is offered, so a request that comes at once is not
      // missed. With a count of 4 here, the next request makes it 5 and ends the wait.
      std::lock_guard lock(requests_->mutex);
      seen_ = requests_->count;
    }
    auto* offered = new Offered{to_valid_utf8(text), requests_};
    return on_main_loop<void>([offered](std::promise<Result<void>> answer) {
      static const GtkTargetEntry kTargets[] = {
          {const_cast<gchar*>("UTF8_STRING"), 0, 0},
          {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
          {const_cast<gchar*>("TEXT"), 0, 0},
          {const_cast<gchar*>("STRING"), 0, 0},
          {const_cast<gchar*>("text/plain"), 0, 0},
      };
      const gboolean taken = gtk_clipboard_set_with_data(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), kTargets, G_N_ELEMENTS(kTargets),
          [](GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
            auto* o = static_cast<Offered*>(owner);
            gtk_selection_data_set_text(data, o->text.c_str(), static_cast<gint>(o->text.size()));
            std::lock_guard lock(o->requests->mutex);
            ++o->requests->count;
            o->requests->changed.notify_all();
          },
          [](GtkClipboard*, gpointer owner) { delete static_cast<Offered*>(owner); }, offered);
      // GTK does not call the clear callback when the set fails, so the text is deleted here;
      // after a success that callback deletes it.
      if (!taken) {
        delete offered;
        answer.set_value(failure("the clipboard could not be taken"));
        return;
      }
      answer.set_value({});
    });
  }

  bool wait_for_request(Clock::time_point until) override {
    std::unique_lock lock(requests_->mutex);
    // The condition is tested before sleeping, so a request already counted returns true at once,
    // and a deadline already past gives the current answer.
    return requests_->changed.wait_until(lock, until, [&] { return requests_->count > seen_; });
  }

 private:
  std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
  uint64_t seen_ = 0;
};

}  // namespace

std::unique_ptr<TextClipboard> make_data_control_clipboard() {
  return std::make_unique<DataControlClipboard>();
}

std::unique_ptr<TextClipboard> make_toolkit_clipboard() {
  return std::make_unique<ToolkitClipboard>();
}

}  // namespace voxtari::platform::wayland
