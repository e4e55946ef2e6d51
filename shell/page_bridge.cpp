#include "shell/page_bridge.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "shell/page_origin.h"

namespace voxtari::shell {
namespace {

using nlohmann::json;

// A missing field and one of another type look the same to callers: a "label" of 5 gives nullopt,
// just like no label.
std::optional<std::string> string_field(const json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Whether any value inside `value` lies more than `limit` levels deep
// (the message itself is level 1), found without recursion.
bool nested_deeper_than(const json& value, size_t limit) {
  std::vector<std::pair<const json*, size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [current, depth] = pending.back();
    pending.pop_back();
    // Plain values count as a level too: in {"a":[1]} the object is level 1, the array 2 and the
    // number 3, so a limit of 2 is exceeded.
    if (depth > limit) return true;
    if (!current->is_structured()) continue;
    for (const json& child : *current) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

// Shared by real key presses and press_shortcut, so a page sees the same message for both.
std::string press_message(const std::string& accelerator) {
  return page_message_text({{"kind", "shortcut"}, {"accelerator", accelerator}});
}

std::optional<WindowOperation> operation_named(std::string_view name) {
  if (name == "hide") return WindowOperation::hide;
  if (name == "show") return WindowOperation::show;
  if (name == "unminimize") return WindowOperation::unminimize;
  if (name == "setFocus") return WindowOperation::set_focus;
  if (name == "startDragging") return WindowOperation::start_dragging;
  return std::nullopt;
}

}  // namespace

std::string page_message_text(const json& message) {
  // Writes one compact line with non-ASCII characters escaped. Invalid UTF-8 becomes a replacement
  // character; the default error handler would throw instead.
  return message.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

PageBridge::PageBridge(ShellHost& host, ShortcutService* shortcuts, const CommandHandler& commands,
                       PostToMain post_to_main, Console& console)
    : host_(host),
      shortcuts_(shortcuts),
      commands_(commands),
      post_to_main_(std::move(post_to_main)),
      console_(console) {
  if (shortcuts_) {
    shortcuts_->set_release_handler(
        [this](const std::string& accelerator) { release_shortcut(accelerator); });
    shortcuts_->set_health_handler(
        [this](const std::string& accelerator, ShortcutHealth health, const std::string& detail) {
          shortcut_health(accelerator, health, detail);
        });
  }
}

PageBridge::~PageBridge() {
  if (!shortcuts_) return;
  shortcuts_->set_release_handler({});
  shortcuts_->set_health_handler({});
}

void PageBridge::receive(std::string_view label, std::string_view sender_uri,
                         std::string_view text) {
  if (!is_own_page(sender_uri)) {
    console_.err("Refused a page message from " + std::string(sender_uri));
    return;
  }
  // Parsing and destroying are iterative; copying and writing a value out
  // recurse per level, so an oversized or deeply nested message is answered
  // before anything of it is copied.
  const json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Text that is not valid JSON parses to a discarded value, which is no object either, so both
  // end here. Without a usable id there is nothing to address a reply to, hence the silent returns
  // here and below.
  if (!message.is_object()) return;
  auto id_field = message.find("id");
  if (id_field == message.end() || !id_field->is_number_integer()) return;
  // Past the signed range the reply would carry another number.
  if (id_field->is_number_unsigned() &&
      id_field->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return;
  // Fits by now: 9223372036854775807 gets through, 9223372036854775808 was dropped above.
  const int64_t id = id_field->get<int64_t>();
  // Tested only after parsing because the refusal needs the id; a text of exactly kMaxMessageBytes
  // still passes.
  if (text.size() > kMaxMessageBytes) return reply(label, id, failure(kMessageTooLarge));
  if (nested_deeper_than(message, kMaxMessageNesting))
    return reply(label, id, failure(kMessageTooDeep));
  // A missing kind becomes empty text and ends at the "unknown message kind" reply.
  const std::string kind = string_field(message, "kind").value_or("");

  if (kind == "invoke") {
    auto command = string_field(message, "command");
    if (!command) return reply(label, id, failure("invoke: missing command name"));
    const json args = message.value("args", json::object());
    // The label is copied into the callback because the view passed to receive may be gone when
    // the command answers.
    commands_.invoke(*command, args, [this, label = std::string(label), id](Result<json> result) {
      // Commands answer on a worker thread or right here;
      // pages are only ever touched from the main thread.
      post_to_main_([this, label, id, result = std::move(result)]() mutable {
        reply(label, id, std::move(result));
      });
    });
    return;
  }
  if (kind == "emit") {
    auto event = string_field(message, "event");
    if (!event) return reply(label, id, failure("emit: missing event name"));
    // Events are delivered before the sender's own reply goes out.
    emit(*event, message.value("payload", json()), label);
    return reply(label, id, json());
  }
  if (kind == "shortcut.register" || kind == "shortcut.unregister")
    return shortcut_message(label, id, kind == "shortcut.register", message);
  if (kind == "window" || kind == "window.exists")
    return reply(label, id, window_message(label, message));
  reply(label, id, failure("unknown message kind: " + kind));
}

void PageBridge::emit(std::string_view event, const json& payload, std::string_view label) {
  // The text is built once for all windows. `label` only travels inside it as windowLabel and does
  // not narrow the receivers.
  const std::string text = page_message_text(
      {{"kind", "event"}, {"event", event}, {"windowLabel", label}, {"payload", payload}});
  host_.for_each_window([&](std::string_view target) { host_.deliver(target, text); });
}

// A reply carries either "ok" or "error". Success without a value still has "ok", set to null, so
// the key alone tells the two apart.
void PageBridge::reply(std::string_view label, int64_t id, Result<json> result) {
  json message = {{"kind", "reply"}, {"id", id}};
  if (result)
    message["ok"] = std::move(*result);
  else
    message["error"] = std::move(result.error());
  host_.deliver(label, page_message_text(message));
}

Result<json> PageBridge::window_message(std::string_view own_label, const json& message) {
  const std::string label = string_field(message, "label").value_or(std::string(own_label));
  if (string_field(message, "kind") == "window.exists") return json(host_.has_window(label));
  auto operation = operation_named(string_field(message, "op").value_or(""));
  if (!operation) return failure("unknown window operation");
  if (!host_.has_window(label)) return failure("window not found: " + label);
  VOXTARI_TRY(done, host_.window_operation(label, *operation));
  return json();
}

void PageBridge::shortcut_message(std::string_view own_label, int64_t id, bool registering,
                                  const json& message) {
  auto accelerator = string_field(message, "accelerator");
  if (!accelerator) return reply(own_label, id, failure("missing accelerator"));
  const auto as_reply = [](Result<void> done) -> Result<json> {
    if (!done) return failure(done.error());
    return json();
  };
  const auto same = [&](const RequestedShortcut& r) {
    return r.label == own_label && r.accelerator == *accelerator;
  };
  if (!registering) {
    // Without a service nothing was registered, which is no error.
    Result<void> done;
    if (shortcuts_) done = shortcuts_->unregister_shortcut(*accelerator);
    if (done) std::erase_if(requested_, same);
    return reply(own_label, id, as_reply(std::move(done)));
  }
  // The page keeps the handler whatever the system answers (see
  // press_shortcut), and so does this side.
  std::erase_if(requested_, same);
  requested_.push_back({std::string(own_label), *accelerator});
  if (!shortcuts_) return reply(own_label, id, failure(kNoGlobalShortcuts));
  const std::string label(own_label);
  const std::string press = press_message(*accelerator);
  // A desktop portal answers later, after the user may have been asked.
  shortcuts_->register_shortcut_async(
      *accelerator,
      [this, label, press](const std::string&) {
        if (native_press_) return native_press_();
        host_.deliver(label, press);
      },
      [this, label, id, as_reply](Result<void> done) {
        reply(label, id, as_reply(std::move(done)));
      });
}

void PageBridge::handle_shortcuts_natively(std::function<void()> press,
                                           std::function<void()> release) {
  native_press_ = std::move(press);
  native_release_ = std::move(release);
}

Result<void> PageBridge::register_own_shortcut(const std::string& accelerator) {
  if (!shortcuts_) return failure(kNoGlobalShortcuts);
  VOXTARI_RETURN_IF_FAILED(shortcuts_->register_shortcut(accelerator, [this](const std::string&) {
    if (native_press_) native_press_();
  }));
  // No window has the empty label, so this is never delivered to a page.
  requested_.push_back({std::string(), accelerator});
  return {};
}

Result<void> PageBridge::press_shortcut() {
  if (native_press_) {
    native_press_();
    return {};
  }
  for (auto r = requested_.rbegin(); r != requested_.rend(); ++r) {
    if (!host_.has_window(r->label)) continue;
    host_.deliver(r->label, press_message(r->accelerator));
    return {};
  }
  return failure("no shortcut is registered");
}

void PageBridge::shortcut_health(const std::string& accelerator, ShortcutHealth health,
                                 const std::string& detail) {
  switch (health) {
    case ShortcutHealth::lost:
      console_.err("The global shortcut " + accelerator + " was lost: " + detail);
      return;
    case ShortcutHealth::restored:
      console_.err("The global shortcut " + accelerator + " works again");
      emit(kShortcutRestoredEvent, {{"accelerator", accelerator}}, "main");
      return;
    case ShortcutHealth::unrestorable:
      console_.err("The global shortcut " + accelerator + " cannot be restored: " + detail);
      emit(kShortcutUnavailableEvent, {{"accelerator", accelerator}, {"reason", detail}}, "main");
      return;
  }
}

void PageBridge::release_shortcut(const std::string& accelerator) {
  if (native_release_) {
    // Only the keys of a shortcut a page registered are ours to report.
    if (std::ranges::any_of(
            requested_, [&](const RequestedShortcut& r) { return r.accelerator == accelerator; }))
      native_release_();
    return;
  }
  const std::string release =
      page_message_text({{"kind", "shortcut.release"}, {"accelerator", accelerator}});
  for (const RequestedShortcut& r : requested_)
    if (r.accelerator == accelerator && host_.has_window(r.label)) host_.deliver(r.label, release);
}

}  // namespace voxtari::shell
