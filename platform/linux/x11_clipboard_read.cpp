// Reading the CLIPBOARD selection whole over XCB, on a connection of its
// own for each reading.
#include <xcb/xcb.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_selection.h"

namespace voxtari::platform::x11 {
namespace {

using namespace std::chrono_literals;

// How long a reader waits for the owner's answer to each step.
constexpr auto kReadStep = 1s;

// One target's data as the owner gave it.
struct Fetched {
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t unit = 8;
  std::string data;
};

enum class FetchProblem {
  refused,    // the owner said it cannot give this target
  no_answer,  // it did not answer, or stopped in the middle, in time
  too_large,  // more than the bytes that were left
};

struct FetchOutcome {
  std::optional<Fetched> fetched;
  FetchProblem problem = FetchProblem::refused;
};

Reply<xcb_get_property_reply_t> get_property(xcb_connection_t* c, xcb_window_t window,
                                             xcb_atom_t property, bool remove, uint32_t words) {
  return own(xcb_get_property_reply(
      c, xcb_get_property(c, remove, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
      nullptr));
}

std::string_view value_of(const xcb_get_property_reply_t* reply) {
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<size_t>(xcb_get_property_value_length(reply))};
}

// Converts the clipboard to `target` into our window's property and reads
// it, following INCR, without taking more than `room` bytes or going past
// `deadline` (the owner gets `answer` for its first reply and for each INCR
// chunk).
FetchOutcome fetch(xcb_connection_t* c, xcb_window_t window, const Atoms& atoms, xcb_atom_t target,
                   size_t room, Clock::duration answer, Clock::time_point deadline) {
  const auto step = [&] { return std::min<Clock::duration>(answer, deadline - Clock::now()); };
  const auto no_answer = FetchOutcome{std::nullopt, FetchProblem::no_answer};
  const auto too_large = FetchOutcome{std::nullopt, FetchProblem::too_large};
  xcb_delete_property(c, window, atoms.property);
  xcb_convert_selection(c, window, atoms.clipboard, target, atoms.property, XCB_CURRENT_TIME);
  xcb_flush(c);
  // A late answer to an earlier target is passed over.
  auto notify = wait_event(c, step(), [&](xcb_generic_event_t* e) {
    if (kind(e) != XCB_SELECTION_NOTIFY) return false;
    auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
    return n->requestor == window && n->target == target;
  });
  if (!notify) return no_answer;
  if (reinterpret_cast<xcb_selection_notify_event_t*>(notify.get())->property == XCB_ATOM_NONE)
    return {};

  // The size first, so that nothing larger than the room is read.
  auto head = get_property(c, window, atoms.property, false, 0);
  if (!head || head->type == XCB_ATOM_NONE) return {};
  if (head->type != atoms.incr) {
    if (head->bytes_after > room) {
      xcb_delete_property(c, window, atoms.property);
      xcb_flush(c);
      return too_large;
    }
    auto whole = get_property(c, window, atoms.property, true,
                              static_cast<uint32_t>((head->bytes_after + 3) / 4));
    if (!whole) return no_answer;
    return {Fetched{whole->type, whole->format, std::string(value_of(whole.get()))}};
  }
  // INCR: its value is a lower bound of the size. Deleting the property
  // asks for the next chunk; a zero-length chunk ends the transfer.
  auto announced = get_property(c, window, atoms.property, true, 1);
  xcb_flush(c);
  if (!announced) return no_answer;
  if (announced->format == 32 && xcb_get_property_value_length(announced.get()) >= 4 &&
      *static_cast<const uint32_t*>(xcb_get_property_value(announced.get())) > room)
    return too_large;
  Fetched fetched;
  for (;;) {
    auto changed = wait_event(c, step(), [&](xcb_generic_event_t* e) {
      if (kind(e) != XCB_PROPERTY_NOTIFY) return false;
      auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
      return p->window == window && p->atom == atoms.property && p->state == XCB_PROPERTY_NEW_VALUE;
    });
    if (!changed) return no_answer;
    auto chunk = get_property(c, window, atoms.property, true, UINT32_MAX / 4);
    xcb_flush(c);
    if (!chunk) return no_answer;
    const auto bytes = value_of(chunk.get());
    if (bytes.empty()) return {std::move(fetched)};
    if (fetched.data.empty()) {
      fetched.type = chunk->type;
      fetched.unit = chunk->format;
    }
    if (fetched.data.size() + bytes.size() > room) return too_large;
    fetched.data.append(bytes);
  }
}

// Whether an answer of `type` can be what was asked for as `target`: a text
// target is answered with text (an owner that answers every target with its
// picture is not taken at its word for the text ones); TARGETS with atoms.
bool plausible(xcb_connection_t* c, const Atoms& atoms, xcb_atom_t target,
               const std::string& target_name, const Fetched& fetched) {
  if (target == atoms.targets)
    return (fetched.type == XCB_ATOM_ATOM || fetched.type == atoms.targets) && fetched.unit == 32;
  const bool text_target = atoms.is_text_atom(target) || target_name.starts_with("text/");
  if (!text_target) return true;
  if (target == atoms.utf8_string || target == XCB_ATOM_STRING) return fetched.type == target;
  if (atoms.is_text_atom(fetched.type)) return true;
  return fetched.type != XCB_ATOM_NONE && atom_name(c, fetched.type).starts_with("text/");
}

// A connection with a window to receive into, for one reading.
struct Reader {
  Connection connection;
  Atoms atoms{};
  xcb_window_t window = XCB_WINDOW_NONE;
  bool owned = false;  // the clipboard has an owner

  Result<void> open() {
    if (int code = connection.error()) return failure(connection_failure(code));
    const xcb_screen_t* screen = connection.screen();
    if (!screen) return failure("the X display has no screen");
    xcb_connection_t* c = connection.get();
    atoms = Atoms::load(c);
    auto owner =
        own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms.clipboard), nullptr));
    owned = owner && owner->owner != XCB_WINDOW_NONE;
    if (owned) window = create_window(c, screen);
    return {};
  }

  std::optional<Fetched> fetch_plausible(xcb_atom_t target, const std::string& name) {
    auto got = fetch(connection.get(), window, atoms, target, ReadLimits{}.total_bytes, kReadStep,
                     Clock::now() + ReadLimits{}.per_target);
    if (!got.fetched || !plausible(connection.get(), atoms, target, name, *got.fetched))
      return std::nullopt;
    return std::move(got.fetched);
  }
};

const char* describe(FetchProblem problem) {
  switch (problem) {
    case FetchProblem::too_large:
      return " (too large)";
    case FetchProblem::no_answer:
      return " (no answer from the owner)";
    case FetchProblem::refused:
      break;
  }
  return "";
}

}  // namespace

Result<std::optional<std::string>> read_clipboard_text() {
  Reader reader;
  if (auto opened = reader.open(); !opened) return failure(opened.error());
  if (!reader.owned) return std::optional<std::string>();
  if (auto text = reader.fetch_plausible(reader.atoms.utf8_string, "UTF8_STRING"))
    return std::move(text->data);
  if (auto text = reader.fetch_plausible(XCB_ATOM_STRING, "STRING"))
    return latin1_to_utf8(text->data);
  return std::optional<std::string>();
}

Result<SavedClipboard> read_whole_clipboard(const ReadLimits& limits) {
  Reader reader;
  if (auto opened = reader.open(); !opened) return failure(opened.error());
  SavedClipboard saved;
  if (!reader.owned) return saved;
  xcb_connection_t* c = reader.connection.get();
  const Atoms& atoms = reader.atoms;
  const auto until = Clock::now() + limits.whole;

  std::vector<xcb_atom_t> targets;
  if (auto list = reader.fetch_plausible(atoms.targets, "TARGETS")) {
    const auto* atom = reinterpret_cast<const xcb_atom_t*>(list->data.data());
    for (size_t i = 0; i < list->data.size() / sizeof(xcb_atom_t); ++i) {
      if (atoms.is_request(atom[i])) continue;
      if (std::find(targets.begin(), targets.end(), atom[i]) == targets.end())
        targets.push_back(atom[i]);
    }
  } else {
    // An owner that cannot list its targets is asked for its text.
    targets = {atoms.utf8_string, XCB_ATOM_STRING};
  }

  size_t room = limits.total_bytes;
  for (xcb_atom_t target : targets) {
    std::string name = atom_name(c, target);
    if (name.empty()) continue;
    const auto now = Clock::now();
    if (now >= until) {
      saved.left_out.push_back(name + describe(FetchProblem::no_answer));
      continue;
    }
    auto got = fetch(c, reader.window, atoms, target, room, limits.answer,
                     std::min(until, now + limits.per_target));
    if (!got.fetched) {
      if (got.problem != FetchProblem::refused)
        saved.left_out.push_back(name + describe(got.problem));
      continue;
    }
    if (!plausible(c, atoms, target, name, *got.fetched)) continue;
    std::string type = atom_name(c, got.fetched->type);
    if (type.empty()) continue;
    room -= got.fetched->data.size();
    saved.formats.push_back(
        {std::move(name), std::move(type), got.fetched->unit, std::move(got.fetched->data)});
  }
  return saved;
}

}  // namespace voxtari::platform::x11
