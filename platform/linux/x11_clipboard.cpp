// The CLIPBOARD selection over XCB. XCB reports protocol and connection
// errors as values, so a requestor that vanishes mid-transfer or a display
// that closes never reaches a process-wide Xlib error handler (which the
// window toolkit owns).
#include "platform/linux/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/thread_name.h"
#include "core/utf8_text.h"

namespace voxtari::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Texts above this go through INCR, in chunks of this size: well inside the
// 256 KiB that every server accepts in one request without BIG-REQUESTS.
constexpr size_t kIncrChunk = 64 * 1024;
// A requestor that stops fetching chunks is given up after this.
constexpr auto kIncrStall = 5s;
// How long a reader waits for the owner's answer to each step.
constexpr auto kReadStep = 1s;
// The target that asks clipboard histories to leave a text out (KDE's
// Klipper and the managers that follow it), with the value that does.
constexpr const char* kHistoryMark = "x-kde-passwordManagerHint";
constexpr const char* kHistoryMarkValue = "secret";

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* reply) {
  return Reply<T>(reply, &std::free);
}

std::string display_name() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

std::string connection_failure(int code) {
  const std::string name = display_name();
  std::string text = "cannot open the X display";
  if (!name.empty()) text += " \"" + name + "\"";
  if (code == XCB_CONN_CLOSED_EXT_NOTSUPPORTED) text += " (extension not supported)";
  return text;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto reply = own(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

struct Atoms {
  xcb_atom_t clipboard, targets, timestamp, utf8_string, text, incr, property, stamp, multiple,
      save_targets, delete_, insert_selection, insert_property, clipboard_manager, history_mark,
      save_property, compound_text, c_string, atom_pair;
  static Atoms load(xcb_connection_t* c) {
    // All requests first, then the replies: one round trip.
    const char* names[] = {"CLIPBOARD",
                           "TARGETS",
                           "TIMESTAMP",
                           "UTF8_STRING",
                           "TEXT",
                           "INCR",
                           "VOXTARI_SELECTION",
                           "VOXTARI_TIMESTAMP",
                           "MULTIPLE",
                           "SAVE_TARGETS",
                           "DELETE",
                           "INSERT_SELECTION",
                           "INSERT_PROPERTY",
                           "CLIPBOARD_MANAGER",
                           kHistoryMark,
                           "VOXTARI_SAVE_TARGETS",
                           "COMPOUND_TEXT",
                           "C_STRING",
                           "ATOM_PAIR"};
    constexpr size_t count = std::size(names);
    xcb_intern_atom_cookie_t cookies[count];
    for (size_t i = 0; i < count; ++i)
      cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t atoms[count];
    for (size_t i = 0; i < count; ++i) {
      auto reply = own(xcb_intern_atom_reply(c, cookies[i], nullptr));
      atoms[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    return {atoms[0],  atoms[1],  atoms[2],  atoms[3],  atoms[4],  atoms[5],  atoms[6],
            atoms[7],  atoms[8],  atoms[9],  atoms[10], atoms[11], atoms[12], atoms[13],
            atoms[14], atoms[15], atoms[16], atoms[17], atoms[18]};
  }

  // Targets that ask the owner to do something, or describe the selection
  // rather than hold its content: never saved.
  bool is_request(xcb_atom_t target) const {
    return target == targets || target == timestamp || target == multiple ||
           target == save_targets || target == delete_ || target == insert_selection ||
           target == insert_property || target == XCB_ATOM_NONE;
  }
  bool is_text_atom(xcb_atom_t atom) const {
    return atom == utf8_string || atom == XCB_ATOM_STRING || atom == text ||
           atom == compound_text || atom == c_string;
  }
};

std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  auto reply = own(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// STRING is Latin-1; what it cannot hold becomes '?'.
std::string utf8_to_latin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for_each_code_point(utf8, [&](char32_t cp) { out += cp <= 0xFF ? static_cast<char>(cp) : '?'; });
  return out;
}

std::string latin1_to_utf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) append_utf8(out, c);
  return out;
}

xcb_window_t create_window(xcb_connection_t* c, const xcb_screen_t* screen) {
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  return window;
}

const xcb_screen_t* screen_of(xcb_connection_t* c, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem > 0 && i < number; ++i) xcb_screen_next(&it);
  return it.rem > 0 ? it.data : nullptr;
}

// Waits for the next event that `wanted` accepts, up to `limit`; other
// events are dropped (the reader's connection serves nothing else).
template <class Wanted>
Reply<xcb_generic_event_t> wait_event(xcb_connection_t* c, Clock::duration limit, Wanted&& wanted) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    while (auto* raw = xcb_poll_for_event(c)) {
      auto event = own(raw);
      if (wanted(event.get())) return event;
    }
    if (xcb_connection_has_error(c)) return own<xcb_generic_event_t>(nullptr);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return own<xcb_generic_event_t>(nullptr);
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

uint8_t kind(const xcb_generic_event_t* e) {
  return e->response_type & 0x7F;
}

class Connection {
 public:
  Connection() : c_(xcb_connect(nullptr, &screen_number_)) {}
  ~Connection() { xcb_disconnect(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  xcb_connection_t* get() const { return c_; }
  int error() const { return xcb_connection_has_error(c_); }
  const xcb_screen_t* screen() const { return screen_of(c_, screen_number_); }

 private:
  int screen_number_ = 0;
  xcb_connection_t* c_;
};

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

// --- The owner -------------------------------------------------------------

struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  uint8_t unit;
  std::shared_ptr<const std::string> data;
  size_t offset = 0;
  Clock::time_point last_activity;
};

// One target we serve, with the type and format it is given in.
struct Served {
  xcb_atom_t target;
  xcb_atom_t type;
  uint8_t unit;
  std::shared_ptr<const std::string> data;
};

std::vector<ClipboardFormat> text_formats(const std::string& text, ClipboardOwner::Keep keep) {
  std::string utf8 = to_valid_utf8(text);
  std::vector<ClipboardFormat> formats = {
      {"UTF8_STRING", "UTF8_STRING", 8, utf8},
      {"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, utf8},
      {"TEXT", "UTF8_STRING", 8, utf8},
      {"STRING", "STRING", 8, utf8_to_latin1(utf8)},
  };
  if (keep == ClipboardOwner::Keep::passing)
    formats.push_back({kHistoryMark, kHistoryMark, 8, kHistoryMarkValue});
  return formats;
}

class XcbClipboardOwner final : public ClipboardOwner,
                                public std::enable_shared_from_this<XcbClipboardOwner> {
 public:
  static Result<std::shared_ptr<XcbClipboardOwner>> start() {
    auto self = std::shared_ptr<XcbClipboardOwner>(new XcbClipboardOwner());
    if (int code = self->connection_.error()) return failure(connection_failure(code));
    const xcb_screen_t* screen = self->connection_.screen();
    if (!screen) return failure("the X display has no screen");
    self->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (self->wake_ < 0) return failure("cannot create the clipboard thread's wake-up event");
    xcb_connection_t* c = self->connection_.get();
    self->atoms_ = Atoms::load(c);
    self->window_ = create_window(c, screen);
    xcb_flush(c);
    try {
      std::thread([self] {
        name_this_thread("clipboard");
        self->run();
      }).detach();
    } catch (const std::system_error& e) {
      return failure(std::string("cannot start the clipboard thread: ") + e.what());
    }
    return self;
  }

  ~XcbClipboardOwner() override {
    if (wake_ >= 0) ::close(wake_);
  }

  bool alive() const { return !dead_.load(); }

  Result<void> offer(const std::string& text, Keep keep) override {
    return offer_formats(text_formats(text, keep));
  }

  Result<void> offer_formats(const std::vector<ClipboardFormat>& formats) override {
    auto request = std::make_shared<Offer>();
    request->formats = formats;
    std::future<Result<void>> done = request->done.get_future();
    {
      std::lock_guard lock(mutex_);
      if (dead_) return failure("the connection to the X display is closed");
      offers_.push_back(request);
    }
    wake();
    if (done.wait_for(3s) != std::future_status::ready)
      return failure("the clipboard thread did not answer");
    return done.get();
  }

  bool hand_over(Clock::time_point deadline) override {
    auto request = std::make_shared<std::promise<bool>>();
    std::future<bool> done = request->get_future();
    {
      std::lock_guard lock(mutex_);
      if (dead_) return false;
      hand_overs_.push_back(request);
    }
    wake();
    return done.wait_until(deadline) == std::future_status::ready && done.get();
  }

  uint64_t content_requests() const override {
    std::lock_guard lock(mutex_);
    return content_requests_;
  }

  bool wait_for_content_request(uint64_t seen, Clock::time_point until) const override {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, until, [&] { return content_requests_ > seen; });
  }

 private:
  struct Offer {
    std::vector<ClipboardFormat> formats;
    std::promise<Result<void>> done;
  };
  using HandOver = std::shared_ptr<std::promise<bool>>;

  XcbClipboardOwner() = default;

  xcb_connection_t* c() const { return connection_.get(); }

  void wake() {
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
      // The counter is already non-zero; the thread will look at the queue.
    }
  }

  void run() {
    for (;;) {
      take_offers();
      take_hand_overs();
      while (auto* raw = xcb_poll_for_event(c())) handle(own(raw).get());
      expire_transfers();
      xcb_flush(c());
      if (xcb_connection_has_error(c())) break;
      pollfd fds[2] = {{xcb_get_file_descriptor(c()), POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(fds, 2, transfers_.empty() ? -1 : 1000);
      uint64_t count;
      if (::read(wake_, &count, sizeof count) < 0) {
        // Nothing was signalled; the display woke us.
      }
    }
    std::deque<std::shared_ptr<Offer>> orphans;
    std::deque<HandOver> waiting;
    {
      std::lock_guard lock(mutex_);
      dead_ = true;
      orphans.swap(offers_);
      waiting.swap(hand_overs_);
    }
    for (auto& o : orphans) o->done.set_value(failure("the connection to the X display closed"));
    for (auto& h : waiting) h->set_value(false);
    if (pending_hand_over_) pending_hand_over_->set_value(false);
  }

  void take_offers() {
    for (;;) {
      std::shared_ptr<Offer> next;
      {
        std::lock_guard lock(mutex_);
        if (offers_.empty()) return;
        next = offers_.front();
        offers_.pop_front();
      }
      next->done.set_value(take_ownership(serve_list(next->formats)));
    }
  }

  // Thread safety: the serving thread (it interns on its connection).
  xcb_atom_t atom(const std::string& name) {
    auto [it, fresh] = atom_cache_.try_emplace(name, XCB_ATOM_NONE);
    if (fresh) it->second = intern(c(), name.c_str());
    return it->second;
  }

  std::shared_ptr<const std::vector<Served>> serve_list(
      const std::vector<ClipboardFormat>& formats) {
    auto list = std::make_shared<std::vector<Served>>();
    for (const auto& f : formats) {
      const xcb_atom_t target = atom(f.target);
      const xcb_atom_t type = atom(f.type);
      if (target == XCB_ATOM_NONE || type == XCB_ATOM_NONE || atoms_.is_request(target)) continue;
      if (f.unit != 8 && f.unit != 16 && f.unit != 32) continue;
      list->push_back({target, type, f.unit, std::make_shared<const std::string>(f.data)});
    }
    return list;
  }

  // Ownership needs a real server time (ICCCM): a zero-length append to a
  // property of our window brings one back in its PropertyNotify.
  Result<void> take_ownership(std::shared_ptr<const std::vector<Served>> content) {
    xcb_change_property(c(), XCB_PROP_MODE_APPEND, window_, atoms_.stamp, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(c());
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    const auto deadline = Clock::now() + 2s;
    while (time == XCB_CURRENT_TIME) {
      auto* raw = xcb_poll_for_event(c());
      if (!raw) {
        if (xcb_connection_has_error(c())) return failure("the connection to the X display closed");
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return failure("the X server did not answer");
        pollfd p{xcb_get_file_descriptor(c()), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
        continue;
      }
      auto event = own(raw);
      if (kind(event.get()) == XCB_PROPERTY_NOTIFY) {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
        if (p->window == window_ && p->atom == atoms_.stamp) {
          time = p->time;
          continue;
        }
      }
      handle(event.get());
    }

    content_ = std::move(content);
    owned_since_ = time;
    xcb_set_selection_owner(c(), window_, atoms_.clipboard, time);
    auto owner = own(xcb_get_selection_owner_reply(
        c(), xcb_get_selection_owner(c(), atoms_.clipboard), nullptr));
    if (!owner || owner->owner != window_) {
      content_.reset();
      return failure("could not take ownership of the X clipboard");
    }
    return {};
  }

  // The manager answers with a SelectionNotify once it has read what it
  // wants (handle() passes it on); meanwhile its requests are served as
  // anyone's.
  void take_hand_overs() {
    for (;;) {
      HandOver next;
      {
        std::lock_guard lock(mutex_);
        if (hand_overs_.empty()) return;
        next = hand_overs_.front();
        hand_overs_.pop_front();
      }
      if (!content_ || pending_hand_over_) {
        next->set_value(false);
        continue;
      }
      auto manager = own(xcb_get_selection_owner_reply(
          c(), xcb_get_selection_owner(c(), atoms_.clipboard_manager), nullptr));
      if (!manager || manager->owner == XCB_WINDOW_NONE) {
        next->set_value(false);
        continue;
      }
      std::vector<xcb_atom_t> list;
      for (const auto& s : *content_) list.push_back(s.target);
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window_, atoms_.save_property, XCB_ATOM_ATOM,
                          32, static_cast<uint32_t>(list.size()), list.data());
      xcb_convert_selection(c(), window_, atoms_.clipboard_manager, atoms_.save_targets,
                            atoms_.save_property, XCB_CURRENT_TIME);
      xcb_flush(c());
      pending_hand_over_ = std::move(next);
    }
  }

  void handle(xcb_generic_event_t* event) {
    switch (kind(event)) {
      case XCB_SELECTION_REQUEST:
        answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        if (e->selection == atoms_.clipboard && e->owner == window_) content_.reset();
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        if (e->requestor == window_ && e->selection == atoms_.clipboard_manager &&
            pending_hand_over_) {
          pending_hand_over_->set_value(e->property != XCB_ATOM_NONE);
          pending_hand_over_.reset();
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (e->state == XCB_PROPERTY_DELETE) continue_transfer(e->window, e->atom);
        break;
      }
      case 0: {
        // A request of ours failed, typically on a requestor window that
        // has gone; its transfer is dropped.
        auto* e = reinterpret_cast<xcb_generic_error_t*>(event);
        std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == e->resource_id; });
        break;
      }
      default:
        break;
    }
  }

  void answer(const xcb_selection_request_event_t& request) {
    const xcb_atom_t property =
        request.property != XCB_ATOM_NONE ? request.property : request.target;
    bool served = false;
    bool content = false;
    const bool ours = content_ && request.selection == atoms_.clipboard &&
                      request.owner == window_ &&
                      (request.time == XCB_CURRENT_TIME || request.time >= owned_since_);
    if (ours) {
      const xcb_atom_t target = request.target;
      if (target == atoms_.targets) {
        std::vector<xcb_atom_t> list = {atoms_.targets, atoms_.timestamp, atoms_.multiple};
        for (const auto& s : *content_) list.push_back(s.target);
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                            32, static_cast<uint32_t>(list.size()), list.data());
        served = true;
      } else if (target == atoms_.timestamp) {
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                            XCB_ATOM_INTEGER, 32, 1, &owned_since_);
        served = true;
      } else if (target == atoms_.multiple) {
        if (request.property != XCB_ATOM_NONE)
          served = answer_multiple(request.requestor, property, content);
      } else if (const Served* s = find(target)) {
        send(request.requestor, property, *s);
        served = true;
        content = target != atoms_.history_mark;
      }
    }

    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = served ? property : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    xcb_send_event(c(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(c());

    if (content) {
      std::lock_guard lock(mutex_);
      ++content_requests_;
      changed_.notify_all();
    }
  }

  const Served* find(xcb_atom_t target) const {
    auto it = std::find_if(content_->begin(), content_->end(),
                           [&](const Served& s) { return s.target == target; });
    return it == content_->end() ? nullptr : &*it;
  }

  // MULTIPLE (ICCCM 2.6.2): the requestor's property lists target and
  // property pairs; each is served into its property, and a pair we cannot
  // serve has its property replaced by None. Clipboard managers save a
  // clipboard this way.
  bool answer_multiple(xcb_window_t requestor, xcb_atom_t property, bool& content) {
    auto pairs = own(xcb_get_property_reply(
        c(),
        xcb_get_property(c(), 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
        nullptr));
    if (!pairs || pairs->format != 32) return false;
    const auto* first = static_cast<const xcb_atom_t*>(xcb_get_property_value(pairs.get()));
    std::vector<xcb_atom_t> list(
        first, first + xcb_get_property_value_length(pairs.get()) / sizeof(xcb_atom_t));
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
      const Served* s = find(list[i]);
      if (!s || list[i + 1] == XCB_ATOM_NONE) {
        list[i + 1] = XCB_ATOM_NONE;
        continue;
      }
      send(requestor, list[i + 1], *s);
      content = content || list[i] != atoms_.history_mark;
    }
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.atom_pair, 32,
                        static_cast<uint32_t>(list.size()), list.data());
    return true;
  }

  static uint32_t units(size_t bytes, uint8_t unit) {
    return static_cast<uint32_t>(bytes / (unit / 8));
  }

  void send(xcb_window_t requestor, xcb_atom_t property, const Served& served) {
    const auto& data = served.data;
    if (data->size() <= kIncrChunk) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, served.type, served.unit,
                          units(data->size(), served.unit), data->data());
      return;
    }
    // The requestor's deletions of the property pace the chunks.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c(), requestor, XCB_CW_EVENT_MASK, &mask);
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(data->size(), UINT32_MAX));
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
    std::erase_if(transfers_, [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    transfers_.push_back({requestor, property, served.type, served.unit, data, 0, Clock::now()});
  }

  void continue_transfer(xcb_window_t window, xcb_atom_t property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == window && t.property == property;
    });
    if (it == transfers_.end()) return;
    // kIncrChunk is a whole number of units of any format.
    const size_t length = std::min(kIncrChunk, it->data->size() - it->offset);
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, property, it->type, it->unit,
                        units(length, it->unit), it->data->data() + it->offset);
    it->offset += length;
    it->last_activity = Clock::now();
    if (length == 0) finish_transfer(it);
    xcb_flush(c());
  }

  void finish_transfer(std::vector<Transfer>::iterator it) {
    const xcb_window_t requestor = it->requestor;
    transfers_.erase(it);
    const bool still_used =
        std::any_of(transfers_.begin(), transfers_.end(),
                    [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) {
      const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(c(), requestor, XCB_CW_EVENT_MASK, &none);
    }
  }

  void expire_transfers() {
    const auto now = Clock::now();
    std::erase_if(transfers_,
                  [&](const Transfer& t) { return now - t.last_activity > kIncrStall; });
  }

  Connection connection_;
  int wake_ = -1;
  Atoms atoms_{};
  xcb_window_t window_ = XCB_WINDOW_NONE;

  // The serving thread's own state.
  std::shared_ptr<const std::vector<Served>> content_;
  xcb_timestamp_t owned_since_ = XCB_CURRENT_TIME;
  std::vector<Transfer> transfers_;
  std::map<std::string, xcb_atom_t> atom_cache_;
  HandOver pending_hand_over_;

  // Shared with the callers.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::shared_ptr<Offer>> offers_;
  std::deque<HandOver> hand_overs_;
  uint64_t content_requests_ = 0;
  std::atomic<bool> dead_{false};
};

}  // namespace

namespace {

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

Result<std::shared_ptr<ClipboardOwner>> ClipboardOwner::instance() {
  static std::mutex mutex;
  // Never destroyed: its thread may outlive every caller.
  static auto* current = new std::shared_ptr<XcbClipboardOwner>();
  std::lock_guard lock(mutex);
  if (!*current || !(*current)->alive()) {
    auto started = XcbClipboardOwner::start();
    if (!started) return failure(started.error());
    *current = std::move(*started);
  }
  return std::shared_ptr<ClipboardOwner>(*current);
}

}  // namespace voxtari::platform::x11
