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

// XCB allocates replies and events with malloc and leaves them to the caller, so they are released
// with free, not delete.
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

// Words a failed connection, for example `cannot open the X display ":0"`; the quoted part is left
// out when DISPLAY is unset or empty.
std::string connection_failure(int code) {
  const std::string name = display_name();
  std::string text = "cannot open the X display";
  if (!name.empty()) text += " \"" + name + "\"";
  if (code == XCB_CONN_CLOSED_EXT_NOTSUPPORTED) text += " (extension not supported)";
  return text;
}

// Waits for the server's answer, creating the atom if it does not exist yet (the 0 argument). A
// failed request gives XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto reply = own(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// `property` receives the data that fetch() asks for, and `stamp` exists only to obtain a server
// time in take_ownership(). load() fills the struct by position, so its list must keep the order
// of the declaration.
struct Atoms {
  xcb_atom_t clipboard, targets, timestamp, utf8_string, text, text_plain_utf8, incr, property,
      stamp;
  static Atoms load(xcb_connection_t* c) {
    return {intern(c, "CLIPBOARD"),
            intern(c, "TARGETS"),
            intern(c, "TIMESTAMP"),
            intern(c, "UTF8_STRING"),
            intern(c, "TEXT"),
            intern(c, "text/plain;charset=utf-8"),
            intern(c, "INCR"),
            intern(c, "VOXTARI_SELECTION"),
            intern(c, "VOXTARI_TIMESTAMP")};
  }
};

// STRING is Latin-1; what it cannot hold becomes '?'.
std::string utf8_to_latin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  // One byte per code point: U+00E9 (C3 A9 in UTF-8) becomes the byte E9, while U+20AC is above FF
  // and becomes '?'.
  for_each_code_point(utf8, [&](char32_t cp) { out += cp <= 0xFF ? static_cast<char>(cp) : '?'; });
  return out;
}

std::string latin1_to_utf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  // The loop variable is unsigned so that the byte E9 reaches append_utf8 as U+00E9; a signed char
  // would be extended to a negative value.
  for (unsigned char c : latin1) append_utf8(out, c);
  return out;
}

// An input-only window that is never mapped, used as an address for selections and properties. Its
// PropertyChange mask is essential: the reader learns of INCR chunks through it, and the owner
// gets its server time from it.
xcb_window_t create_window(xcb_connection_t* c, const xcb_screen_t* screen) {
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  return window;
}

// Needs a working connection, as the setup data is read without a check. A number past the last
// screen gives null: with one screen and number 1, the single step leaves `rem` at 0.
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
    // Queued events are drained before the error check, so an answer that arrived just before the
    // connection broke is still found.
    while (auto* raw = xcb_poll_for_event(c)) {
      auto event = own(raw);
      if (wanted(event.get())) return event;
    }
    if (xcb_connection_has_error(c)) return own<xcb_generic_event_t>(nullptr);
    // Worked out again on each pass, so dropped events or an interrupted poll cannot extend the
    // limit. The cast truncates, so less than a millisecond left counts as expired.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return own<xcb_generic_event_t>(nullptr);
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

// The top bit marks events sent by another client through SendEvent, which is how a selection
// owner delivers SelectionNotify. It arrives as 159, and 159 & 0x7F gives 31, the value fetch()
// compares with.
uint8_t kind(const xcb_generic_event_t* e) {
  return e->response_type & 0x7F;
}

// Owns one XCB connection. xcb_connect returns an object even when it fails, so users must check
// error() before calling screen(), and the destructor disconnects in either case.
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
  // Must stay declared before c_: members are initialised in this order, and xcb_connect writes
  // the screen number through a pointer. The other way round, the 0 would overwrite it.
  int screen_number_ = 0;
  xcb_connection_t* c_;
};

// Converts the clipboard to `target` into our window's property and reads
// it, following INCR. Nothing when the owner refuses or stalls.
std::optional<std::string> fetch(xcb_connection_t* c, xcb_window_t window, const Atoms& atoms,
                                 xcb_atom_t target) {
  // Clears what an earlier conversion may have left, so that a value read later comes from this
  // request.
  xcb_delete_property(c, window, atoms.property);
  xcb_convert_selection(c, window, atoms.clipboard, target, atoms.property, XCB_CURRENT_TIME);
  xcb_flush(c);
  // For an INCR answer, the owner's first write to the property also raises a PropertyNotify. It
  // comes before the SelectionNotify and is dropped here, so the chunk loop below does not take it
  // for a chunk.
  auto notify = wait_event(c, kReadStep, [&](xcb_generic_event_t* e) {
    return kind(e) == XCB_SELECTION_NOTIFY &&
           reinterpret_cast<xcb_selection_notify_event_t*>(e)->requestor == window;
  });
  if (!notify) return std::nullopt;
  if (reinterpret_cast<xcb_selection_notify_event_t*>(notify.get())->property == XCB_ATOM_NONE)
    return std::nullopt;

  // Reads the whole property and deletes it in the same request. The server deletes only when
  // nothing is left unread, hence the huge length; it counts 4-byte units, and dividing by 4 keeps
  // the byte count within 32 bits.
  auto take = [&]() {
    return own(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 1, window, atoms.property,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                               nullptr));
  };
  auto first = take();
  if (!first) return std::nullopt;
  if (first->type != atoms.incr) {
    // Both text targets are byte strings, so a value in 16-bit or 32-bit units is not accepted as
    // text.
    if (first->format != 8) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(first.get())),
                       static_cast<size_t>(xcb_get_property_value_length(first.get())));
  }
  // INCR: deleting the property (done by take) asks for the next chunk; a
  // zero-length chunk ends the transfer.
  xcb_flush(c);
  std::string text;
  for (;;) {
    // Only new values count, because our own deletion in take() raises a PropertyNotify for the
    // same property too. The limit applies to each chunk, so a long transfer may last well over a
    // second in total.
    auto changed = wait_event(c, kReadStep, [&](xcb_generic_event_t* e) {
      if (kind(e) != XCB_PROPERTY_NOTIFY) return false;
      auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
      return p->window == window && p->atom == atoms.property && p->state == XCB_PROPERTY_NEW_VALUE;
    });
    // A stall discards the chunks gathered so far; the caller gets the complete text or nothing.
    if (!changed) return std::nullopt;
    auto chunk = take();
    xcb_flush(c);
    if (!chunk) return std::nullopt;
    const int length = xcb_get_property_value_length(chunk.get());
    if (length == 0) return text;
    text.append(static_cast<const char*>(xcb_get_property_value(chunk.get())),
                static_cast<size_t>(length));
  }
}

// --- The owner -------------------------------------------------------------

struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  // Shared, so a transfer under way keeps sending the text it began with when a new offer replaces
  // the owner's text.
  std::shared_ptr<const std::string> data;
  // Bytes already written to the requestor's property; the next chunk starts here.
  size_t offset = 0;
  Clock::time_point last_activity;
};

// Callers and a single serving thread meet in this class. offer() queues a request, signals the
// eventfd and waits on a future; the thread claims the selection, answers requestors and counts
// the text requests. After start() only that thread uses the connection, the atoms, the text and
// the transfers, so these need no lock; what callers share is guarded by mutex_.
class XcbClipboardOwner final : public ClipboardOwner,
                                public std::enable_shared_from_this<XcbClipboardOwner> {
 public:
  // All setup that can fail is done before the thread exists, so its errors go straight to the
  // caller. On an early return the last reference goes away, which closes the connection and, if
  // it was opened, the eventfd.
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
      // The thread holds a reference of its own, so the object cannot be destroyed while run() is
      // using it, even after every caller has let go.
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

  Result<void> offer(const std::string& text) override {
    auto request = std::make_shared<Offer>();
    request->text = std::make_shared<const std::string>(to_valid_utf8(text));
    std::future<Result<void>> done = request->done.get_future();
    {
      // dead_ is tested under the same lock under which run() sets it and empties the queue. An
      // offer is therefore either refused here or found by the thread, never left in a queue that
      // nobody reads.
      std::lock_guard lock(mutex_);
      if (dead_) return failure("the connection to the X display is closed");
      offers_.push_back(request);
    }
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
      // The counter is already non-zero; the thread will look at the queue.
    }
    // Longer than the 2 s that take_ownership() waits for the server time, so that its more exact
    // error can usually arrive first.
    if (done.wait_for(3s) != std::future_status::ready)
      return failure("the clipboard thread did not answer");
    return done.get();
  }

  uint64_t content_requests() const override {
    std::lock_guard lock(mutex_);
    return content_requests_;
  }

  // Returns at once if the count is already above `seen`, so a caller that reads
  // content_requests() before its action misses no request that arrives before the wait starts.
  bool wait_for_content_request(uint64_t seen, Clock::time_point until) const override {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, until, [&] { return content_requests_ > seen; });
  }

 private:
  // Held by shared_ptr on both sides, so the thread can still fulfil the promise after the caller
  // has stopped waiting.
  struct Offer {
    std::shared_ptr<const std::string> text;
    std::promise<Result<void>> done;
  };

  XcbClipboardOwner() = default;

  xcb_connection_t* c() const { return connection_.get(); }

  // Each round takes offers, handles events, drops stalled transfers and flushes before it sleeps;
  // requests left unflushed would otherwise sit in the buffer during the poll.
  void run() {
    for (;;) {
      take_offers();
      while (auto* raw = xcb_poll_for_event(c())) handle(own(raw).get());
      expire_transfers();
      xcb_flush(c());
      if (xcb_connection_has_error(c())) break;
      // An offer queued after take_offers() has already made wake_ readable, so the poll returns
      // at once. With transfers pending it wakes at least every second, since a stalled requestor
      // sends nothing that would lead to expire_transfers().
      pollfd fds[2] = {{xcb_get_file_descriptor(c()), POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(fds, 2, transfers_.empty() ? -1 : 1000);
      // Resets the counter, without which poll would keep returning at once. The descriptor is
      // non-blocking, so reading it when only the display had news does not hang.
      uint64_t count;
      if (::read(wake_, &count, sizeof count) < 0) {
        // Nothing was signalled; the display woke us.
      }
    }
    // Waiting callers get their error now instead of running into the timeout. The promises are
    // fulfilled after the lock is released.
    std::deque<std::shared_ptr<Offer>> orphans;
    {
      std::lock_guard lock(mutex_);
      dead_ = true;
      orphans.swap(offers_);
    }
    for (auto& o : orphans) o->done.set_value(failure("the connection to the X display closed"));
  }

  void take_offers() {
    for (;;) {
      // The lock covers only the removal from the queue. take_ownership() can reach answer(),
      // which locks mutex_ itself, so holding it across that call would deadlock.
      std::shared_ptr<Offer> next;
      {
        std::lock_guard lock(mutex_);
        if (offers_.empty()) return;
        next = offers_.front();
        offers_.pop_front();
      }
      next->done.set_value(take_ownership(next->text));
    }
  }

  // Ownership needs a real server time (ICCCM): a zero-length append to a
  // property of our window brings one back in its PropertyNotify.
  Result<void> take_ownership(std::shared_ptr<const std::string> text) {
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
      // Requests from other programs are still served during the wait, with the previous text and
      // its ownership time, as neither has been replaced yet.
      handle(event.get());
    }

    text_ = std::move(text);
    // The time used for the claim is kept, because answer() compares requests with it and the
    // TIMESTAMP target reports it.
    owned_since_ = time;
    xcb_set_selection_owner(c(), window_, atoms_.clipboard, time);
    // SetSelectionOwner has no reply, and the server ignores it silently when the time is older
    // than the last change of owner. Asking who owns the selection is the way to find out.
    auto owner = own(xcb_get_selection_owner_reply(
        c(), xcb_get_selection_owner(c(), atoms_.clipboard), nullptr));
    if (!owner || owner->owner != window_) {
      // Without a text, answer() refuses every request.
      text_.reset();
      return failure("could not take ownership of the X clipboard");
    }
    return {};
  }

  void handle(xcb_generic_event_t* event) {
    switch (kind(event)) {
      case XCB_SELECTION_REQUEST:
        answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        if (e->selection == atoms_.clipboard && e->owner == window_) text_.reset();
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        // Only deletions ask for another chunk; our own writes to the same property arrive as new
        // values and must not trigger one.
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
    // Old clients may leave the property empty; by ICCCM convention the target's name then serves
    // as the property.
    const xcb_atom_t property =
        request.property != XCB_ATOM_NONE ? request.property : request.target;
    bool served = false;
    // A request stamped before we took the selection was meant for the previous owner and is
    // refused; one with CurrentTime is accepted.
    const bool ours = text_ && request.selection == atoms_.clipboard && request.owner == window_ &&
                      (request.time == XCB_CURRENT_TIME || request.time >= owned_since_);
    if (ours) {
      const xcb_atom_t target = request.target;
      if (target == atoms_.targets) {
        // Must match the branches below: a target listed here but not handled would be offered and
        // then refused.
        const xcb_atom_t list[] = {atoms_.targets,         atoms_.timestamp, atoms_.utf8_string,
                                   atoms_.text_plain_utf8, atoms_.text,      XCB_ATOM_STRING};
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                            32, std::size(list), list);
        served = true;
      } else if (target == atoms_.timestamp) {
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                            XCB_ATOM_INTEGER, 32, 1, &owned_since_);
        served = true;
      } else if (target == atoms_.utf8_string || target == atoms_.text ||
                 target == atoms_.text_plain_utf8) {
        // TEXT leaves the encoding to the owner, so the reply is labelled with the type actually
        // sent, UTF8_STRING.
        send_text(request.requestor, property, target == atoms_.text ? atoms_.utf8_string : target,
                  text_);
        served = true;
      } else if (target == XCB_ATOM_STRING) {
        send_text(request.requestor, property, XCB_ATOM_STRING,
                  std::make_shared<const std::string>(utf8_to_latin1(*text_)));
        served = true;
      }
    }

    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    // A refused request is answered too, with no property, so the requestor need not wait for a
    // timeout. The data was written above, before this notice, because the requestor reads the
    // property on receiving it.
    notify.property = served ? property : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    xcb_send_event(c(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(c());

    // Counted once the answer is sent; for an INCR transfer that is its start, not its end.
    if (served && request.target != atoms_.targets && request.target != atoms_.timestamp) {
      std::lock_guard lock(mutex_);
      ++content_requests_;
      changed_.notify_all();
    }
  }

  void send_text(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                 std::shared_ptr<const std::string> data) {
    // Exactly 65536 bytes still go in one write; 65537 start an INCR transfer.
    if (data->size() <= kIncrChunk) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<uint32_t>(data->size()), data->data());
      return;
    }
    // The requestor's deletions of the property pace the chunks.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the INCR property is written, or a quick requestor's first deletion could go
    // unseen and the transfer would never start. Event masks are kept per client, so the
    // requestor's own selection is untouched.
    xcb_change_window_attributes(c(), requestor, XCB_CW_EVENT_MASK, &mask);
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(data->size(), UINT32_MAX));
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
    // A repeated request for the same property starts over; with two entries, continue_transfer()
    // would find the old one first.
    std::erase_if(transfers_, [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    transfers_.push_back({requestor, property, type, std::move(data), 0, Clock::now()});
  }

  // Sends one chunk for each deletion. A text of 150000 bytes goes out as 65536, 65536 and 18928
  // bytes, and the next deletion gets 0 bytes, which tells the requestor that the text is
  // complete.
  void continue_transfer(xcb_window_t window, xcb_atom_t property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == window && t.property == property;
    });
    // Other properties of a watched window are deleted as well; those belong to no transfer.
    if (it == transfers_.end()) return;
    const size_t length = std::min(kIncrChunk, it->data->size() - it->offset);
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, property, it->type, 8,
                        static_cast<uint32_t>(length), it->data->data() + it->offset);
    it->offset += length;
    it->last_activity = Clock::now();
    if (length == 0) finish_transfer(it);
    xcb_flush(c());
  }

  // Invalidates `it`, hence the copy of the requestor. One window may be fetching several
  // properties at once, so its events are given up only when its last transfer is done.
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
  std::shared_ptr<const std::string> text_;
  // Server time of the last claim, in the X server's clock and not comparable with Clock.
  xcb_timestamp_t owned_since_ = XCB_CURRENT_TIME;
  std::vector<Transfer> transfers_;

  // Shared with the callers.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Filled by offer(), emptied by the serving thread, and guarded by mutex_ like the count below.
  std::deque<std::shared_ptr<Offer>> offers_;
  uint64_t content_requests_ = 0;
  // Set once and never cleared; instance() starts a new owner instead. Atomic because alive()
  // reads it without the lock.
  std::atomic<bool> dead_{false};
};

}  // namespace

Result<std::optional<std::string>> read_clipboard_text() {
  Connection connection;
  if (int code = connection.error()) return failure(connection_failure(code));
  xcb_connection_t* c = connection.get();
  const xcb_screen_t* screen = connection.screen();
  if (!screen) return failure("the X display has no screen");
  const Atoms atoms = Atoms::load(c);

  auto owner =
      own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms.clipboard), nullptr));
  // With no owner there is nobody to answer, so the reader returns without waiting.
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::optional<std::string>();

  const xcb_window_t window = create_window(c, screen);
  // An empty text still counts as found and is returned. STRING is tried only after a refusal or a
  // stall, so an owner that never answers costs about a second for each of the two tries.
  if (auto text = fetch(c, window, atoms, atoms.utf8_string)) return text;
  if (auto text = fetch(c, window, atoms, XCB_ATOM_STRING)) return latin1_to_utf8(*text);
  return std::optional<std::string>();
}

Result<std::shared_ptr<ClipboardOwner>> ClipboardOwner::instance() {
  static std::mutex mutex;
  // Never destroyed: its thread may outlive every caller.
  static auto* current = new std::shared_ptr<XcbClipboardOwner>();
  // Held while an owner starts, so two first callers cannot create two. After a failed start
  // `*current` stays as it was and the next call tries again.
  std::lock_guard lock(mutex);
  // A replacement counts content requests from 0 again, so a count taken from the old owner does
  // not apply to it. Callers still holding the old one get errors from its offer().
  if (!*current || !(*current)->alive()) {
    auto started = XcbClipboardOwner::start();
    if (!started) return failure(started.error());
    *current = std::move(*started);
  }
  return std::shared_ptr<ClipboardOwner>(*current);
}

}  // namespace voxtari::platform::x11
