// Another program on the test desktop's clipboard, as the paste tests need
// one:
//
//   own [--all-as TYPE] [--silent TARGET]... TARGET=FILE...
//     owns CLIPBOARD and serves each TARGET with FILE's bytes, of type TARGET
//     (or TYPE for every target, as a careless owner does); a silent target
//     is listed but never answered. Prints "ready", exits when it loses the
//     clipboard.
//   manager [--multiple]
//     owns CLIPBOARD_MANAGER as a desktop's clipboard manager does; on
//     SAVE_TARGETS reads every target of the clipboard (one by one, or all
//     in one MULTIPLE request) and prints "saved TARGET TYPE HEX" for each,
//     then "done", and says it saved them.
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Acts as one X client in one of two roles, with a single connection and a single small window
// that the helpers share through these two globals, so main sets both before it calls anything
// else. The first argument picks the role, which takes its selection and then handles events until
// its loop ends. In the owner role a request is answered by writing a property on the requestor's
// window and then sending a notify event. The manager role also plays the requestor: it has the
// clipboard converted into properties of its own window, reads them and prints them as hex.
xcb_connection_t* c = nullptr;
xcb_window_t window = XCB_WINDOW_NONE;

// Costs a round trip to the server. The 0 is only_if_exists, so an unknown name is created and not
// refused; XCB_ATOM_NONE comes back only when there is no reply.
xcb_atom_t atom(const std::string& name) {
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

std::string name_of(xcb_atom_t a) {
  auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
  if (!reply) return "?";
  // The name in the reply has no terminating NUL, so its length has to be passed along.
  std::string name(xcb_get_atom_name_name(reply),
                   static_cast<size_t>(xcb_get_atom_name_name_length(reply)));
  std::free(reply);
  return name;
}

// A server time for taking a selection: a zero-length append's PropertyNotify.
xcb_timestamp_t server_time() {
  const xcb_atom_t stamp = atom("VOXTARI_TEST_STAMP");
  // Appending zero elements changes no data but still raises a PropertyNotify, which carries the
  // server's time. It reaches us only because main selected property changes on the window;
  // without that mask the loop below would wait on.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  // Other events are freed and dropped. Callers get here through take, before they own their
  // selection, so no request for it can be lost.
  while (auto* e = xcb_wait_for_event(c)) {
    const bool found = (e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                       reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == stamp;
    const xcb_timestamp_t time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
    std::free(e);
    if (found) return time;
  }
  return XCB_CURRENT_TIME;
}

bool take(xcb_atom_t selection) {
  xcb_set_selection_owner(c, window, selection, server_time());
  // Setting an owner reports no refusal: the server ignores a request whose time is older than the
  // last change. Asking who owns the selection now is how we learn whether it worked.
  auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  const bool ours = reply && reply->owner == window;
  std::free(reply);
  return ours;
}

// Tells the requestor that its conversion has ended. The property must be written before this is
// sent, because the requestor may read it at once; XCB_ATOM_NONE means the conversion was refused.
void notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = request.time;
  n.requestor = request.requestor;
  n.selection = request.selection;
  n.target = request.target;
  n.property = property;
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&n));
  xcb_flush(c);
}

int own(int argc, char** argv) {
  std::optional<std::string> all_as;
  std::set<std::string> silent;
  std::vector<std::pair<std::string, std::string>> served;
  // Starts after the mode word. An option that comes last, without its value, falls through to the
  // '=' test and is ignored.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--all-as" && i + 1 < argc) {
      all_as = argv[++i];
    } else if (arg == "--silent" && i + 1 < argc) {
      silent.insert(argv[++i]);
    } else if (auto eq = arg.find('='); eq != std::string::npos) {
      // The split is at the first '=', so "A=b=c" is target A with file "b=c". A file that cannot
      // be opened is served as empty bytes.
      std::ifstream in(arg.substr(eq + 1), std::ios::binary);
      served.emplace_back(arg.substr(0, eq), std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  const xcb_atom_t clipboard = atom("CLIPBOARD"), targets = atom("TARGETS");
  if (!take(clipboard)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  while (auto* e = xcb_wait_for_event(c)) {
    const uint8_t kind = e->response_type & 0x7F;
    if (kind == XCB_SELECTION_CLEAR) return 0;
    if (kind == XCB_SELECTION_REQUEST) {
      const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(e);
      // Old clients may leave the property out; the ICCCM convention is then to use the target's
      // atom as the property.
      const xcb_atom_t property = request.property ? request.property : request.target;
      const std::string target = name_of(request.target);
      bool answered = false;
      if (request.target == targets) {
        std::vector<xcb_atom_t> list = {targets};
        for (const auto& [name, data] : served) list.push_back(atom(name));
        for (const auto& name : silent) list.push_back(atom(name));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                            32, static_cast<uint32_t>(list.size()), list.data());
        answered = true;
      } else if (silent.contains(target)) {
        // No notify is sent, not even a refusal, so the requestor has to run into its own timeout.
        // The event is freed here because continue skips the free at the end of the loop.
        std::free(e);
        continue;
      } else {
        for (const auto& [name, data] : served) {
          if (name != target) continue;
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                              atom(all_as.value_or(name)), 8, static_cast<uint32_t>(data.size()),
                              data.data());
          answered = true;
        }
      }
      notify(request, answered ? property : static_cast<xcb_atom_t>(XCB_ATOM_NONE));
    }
    std::free(e);
  }
  return 0;
}

using Property = std::pair<xcb_atom_t, std::string>;  // type, bytes

Property take_property(xcb_atom_t property) {
  // The 1 deletes the property once it is read. The length counts 4-byte units, so UINT32_MAX / 4
  // is the largest that stays within 32 bits when turned into bytes.
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
      nullptr);
  if (!reply) return {};
  Property got{reply->type, std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                        static_cast<size_t>(xcb_get_property_value_length(reply)))};
  std::free(reply);
  return got;
}

// Converts CLIPBOARD to `target` into our window's `into` and reads it, or
// nothing.
std::optional<Property> fetch(xcb_atom_t target, xcb_atom_t into = atom("VOXTARI_TEST_SAVED")) {
  const xcb_atom_t clipboard = atom("CLIPBOARD");
  xcb_convert_selection(c, window, clipboard, target, into, XCB_CURRENT_TIME);
  xcb_flush(c);
  for (;;) {
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    // The queue is asked before the descriptor, since xcb may already have read an event off the
    // socket, and poll would then wait for nothing.
    xcb_generic_event_t* e = xcb_poll_for_event(c);
    if (!e) {
      // The 2000 ms start again after each event, so they limit silence and not the whole wait. A
      // target that is never answered ends here.
      if (::poll(&p, 1, 2000) <= 0) return std::nullopt;
      continue;
    }
    const bool done = (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
    const xcb_atom_t property = done ? reinterpret_cast<xcb_selection_notify_event_t*>(e)->property
                                     : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(e);
    if (!done) continue;
    if (property == XCB_ATOM_NONE) return std::nullopt;
    return take_property(into);
  }
}

void print_saved(xcb_atom_t target, const Property& got) {
  std::string hex;
  // Unsigned, so that byte 0xe3 prints as "e3" and is not widened as a negative number.
  for (unsigned char byte : got.second) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  std::printf("saved %s %s %s\n", name_of(target).c_str(), name_of(got.first).c_str(), hex.c_str());
}

int manager(bool multiple) {
  const xcb_atom_t save_targets = atom("SAVE_TARGETS"), targets = atom("TARGETS"),
                   timestamp = atom("TIMESTAMP");
  if (!take(atom("CLIPBOARD_MANAGER"))) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  while (auto* e = xcb_wait_for_event(c)) {
    if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
      const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(e);
      if (request.target != save_targets) {
        notify(request, XCB_ATOM_NONE);
      } else {
        std::vector<xcb_atom_t> wanted;
        if (auto list = fetch(targets)) {
          // The property holds 4-byte atoms: 12 bytes are 3 targets. If the list could not be
          // fetched, nothing is wanted and only "done" is printed.
          const auto* atoms = reinterpret_cast<const xcb_atom_t*>(list->second.data());
          for (size_t i = 0; i < list->second.size() / 4; ++i)
            if (atoms[i] != targets && atoms[i] != timestamp) wanted.push_back(atoms[i]);
        }
        if (!multiple) {
          for (xcb_atom_t target : wanted)
            if (auto got = fetch(target)) print_saved(target, *got);
        } else {
          std::vector<xcb_atom_t> pairs;
          // Each target gets a property of its own, so answers cannot overwrite each other:
          // targets A and B give A, ..._0, B, ..._1.
          for (size_t i = 0; i < wanted.size(); ++i)
            pairs.insert(pairs.end(), {wanted[i], atom("VOXTARI_TEST_SAVED_" + std::to_string(i))});
          const xcb_atom_t list = atom("VOXTARI_TEST_PAIRS");
          // Must be in place before the conversion is requested, because the owner reads the pairs
          // from this property.
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, list, atom("ATOM_PAIR"), 32,
                              static_cast<uint32_t>(pairs.size()), pairs.data());
          if (auto answered = fetch(atom("MULTIPLE"), list)) {
            const auto* back = reinterpret_cast<const xcb_atom_t*>(answered->second.data());
            // The owner hands the pairs back with XCB_ATOM_NONE in place of the property of each
            // conversion that failed. Four atoms are visited at i = 0 and 2.
            for (size_t i = 0; i + 1 < answered->second.size() / 4; i += 2)
              if (back[i + 1] != XCB_ATOM_NONE) print_saved(back[i], take_property(back[i + 1]));
          }
        }
        // Printed and flushed before the notify, so the output is complete by the time the
        // requestor hears that the save is over.
        std::printf("done\n");
        std::fflush(stdout);
        // ICCCM: a successful SAVE_TARGETS is answered with the property.
        notify(request, request.property ? request.property : request.target);
      }
    }
    std::free(e);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // The window is never mapped; it only owns selections and holds properties. An input-only window
  // must have depth 0.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
  const std::string mode = argv[1];
  if (mode == "own") return own(argc, argv);
  if (mode == "manager") return manager(argc > 2 && std::string(argv[2]) == "--multiple");
  return 2;
}
