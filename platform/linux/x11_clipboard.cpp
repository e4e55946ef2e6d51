// Owning the CLIPBOARD selection over XCB. XCB reports protocol and
// connection errors as values, so a requestor that vanishes mid-transfer or
// a display that closes never reaches a process-wide Xlib error handler
// (which the window toolkit owns).
#include "platform/linux/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/thread_name.h"
#include "core/utf8_text.h"
#include "platform/linux/x11_selection.h"

namespace voxtari::platform::x11 {
namespace {

using namespace std::chrono_literals;

// Texts above this go through INCR, in chunks of this size: well inside the
// 256 KiB that every server accepts in one request without BIG-REQUESTS.
constexpr size_t kIncrChunk = 64 * 1024;
// A requestor that stops fetching chunks is given up after this.
constexpr auto kIncrStall = 5s;

// An INCR transfer under way, identified by the requestor and property together, since one window
// can fetch several targets at once. The shared `data` keeps the bytes alive when a newer offer or
// a lost selection drops the content they came from, so a transfer once begun ends with the text
// it began with.
struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  uint8_t unit;
  std::shared_ptr<const std::string> data;
  // Counted in bytes, whatever the unit.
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

// The same text under the target names that different requestors ask for. STRING means Latin-1 in
// ICCCM, so it alone gets converted bytes; the others share the repaired UTF-8. A passing text
// also carries the history mark as one more target.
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

// Callers' threads and one serving thread meet here. Callers only queue requests, wake the thread
// and wait on a future; once start() has launched the thread, it alone uses the connection, the
// content and the transfers, which therefore need no lock. `mutex_` guards the two queues, the
// request count and the change of `dead_`.
class XcbClipboardOwner final : public ClipboardOwner,
                                public std::enable_shared_from_this<XcbClipboardOwner> {
 public:
  // Everything the thread reads is set up before it starts, so none of these fields needs the
  // lock. A failure on the way simply drops `self`, and the destructor closes whatever had been
  // opened.
  static Result<std::shared_ptr<XcbClipboardOwner>> start() {
    auto self = std::shared_ptr<XcbClipboardOwner>(new XcbClipboardOwner());
    if (int code = self->connection_.error()) return failure(connection_failure(code));
    const xcb_screen_t* screen = self->connection_.screen();
    if (!screen) return failure("the X display has no screen");
    // Non-blocking, because run() reads it after every poll, including those that the display
    // ended and nobody signalled.
    self->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (self->wake_ < 0) return failure("cannot create the clipboard thread's wake-up event");
    xcb_connection_t* c = self->connection_.get();
    self->atoms_ = Atoms::load(c);
    self->window_ = create_window(c, screen);
    xcb_flush(c);
    try {
      // The lambda's copy of `self` keeps the object alive until run() returns, even when every
      // caller has let go; that is what makes detaching possible.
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

  // Turns false for good once run() has left its loop; instance() then starts another owner.
  bool alive() const { return !dead_.load(); }

  Result<void> offer(const std::string& text, Keep keep) override {
    return offer_formats(text_formats(text, keep));
  }

  // Shared with the serving thread, so the promise still exists if the thread gets to it after the
  // caller has stopped waiting. The 3 s here exceed the 2 s that take_ownership() gives the server
  // for its timestamp, so a silent server is normally reported by that function's own error.
  Result<void> offer_formats(const std::vector<ClipboardFormat>& formats) override {
    auto request = std::make_shared<Offer>();
    request->formats = formats;
    std::future<Result<void>> done = request->done.get_future();
    {
      // `dead_` is checked under the same lock under which run() sets it and empties the queues. A
      // request is thus either seen by that last sweep or turned away here, and none is left
      // without an answer.
      std::lock_guard lock(mutex_);
      if (dead_) return failure("the connection to the X display is closed");
      offers_.push_back(request);
    }
    wake();
    if (done.wait_for(3s) != std::future_status::ready)
      return failure("the clipboard thread did not answer");
    return done.get();
  }

  // False when there is no content, no clipboard manager, another hand-over under way, a refusal,
  // or no answer by `deadline`. get() is reached only when the future is ready, so it cannot block
  // past the deadline.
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

  // `seen` is an earlier value of content_requests(). With 4 seen, a fetch that raises the count
  // to 5 ends the wait, and if that happened before this call it returns true at once, so no fetch
  // between the two calls is missed.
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

  // Several wakes before the thread reads add up to one: three writes leave the counter at 3 and a
  // single read clears it. That suffices because take_offers() and take_hand_overs() empty their
  // queues each time round.
  void wake() {
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
      // The counter is already non-zero; the thread will look at the queue.
    }
  }

  // The order matters. Events are drained after the queues because waiting for a reply can make
  // XCB read events into its own memory, where poll() on the socket would not see them. The flush
  // comes before the poll, or answers could sit unsent while the thread sleeps.
  void run() {
    for (;;) {
      take_offers();
      take_hand_overs();
      while (auto* raw = xcb_poll_for_event(c())) handle(own(raw).get());
      expire_transfers();
      xcb_flush(c());
      if (xcb_connection_has_error(c())) break;
      // Without transfers the thread sleeps until the display or a caller wakes it. With any, it
      // wakes at least each second so that expire_transfers() runs; a stalled requestor is
      // therefore dropped some 5 to 6 s after its last fetch.
      pollfd fds[2] = {{xcb_get_file_descriptor(c()), POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(fds, 2, transfers_.empty() ? -1 : 1000);
      uint64_t count;
      if (::read(wake_, &count, sizeof count) < 0) {
        // Nothing was signalled; the display woke us.
      }
    }
    // The connection has failed. The queues are swapped out under the lock and the promises
    // fulfilled after it, so that waiting callers return at once instead of running into their
    // time limits.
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
    // This one had already left the queue, so the sweep above does not cover it.
    if (pending_hand_over_) pending_hand_over_->set_value(false);
  }

  void take_offers() {
    for (;;) {
      // The lock is held only to take the request out. take_ownership() can call handle() and so
      // answer(), which locks `mutex_` itself; holding it across that call would deadlock.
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
    // The result is kept even when it is XCB_ATOM_NONE, so a name costs at most one round trip on
    // this connection.
    auto [it, fresh] = atom_cache_.try_emplace(name, XCB_ATOM_NONE);
    if (fresh) it->second = intern(c(), name.c_str());
    return it->second;
  }

  // Formats that cannot be served are left out without an error: those without an atom, those
  // whose target is one of the protocol's own requests, which answer() handles itself, and those
  // with a unit X does not know. The last check also keeps units() from dividing by zero, as a
  // unit of 4 would give 4 / 8 = 0.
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
    // XCB_CURRENT_TIME is zero and stands here for "no time yet"; the loop ends when the stamp's
    // PropertyNotify supplies a real one.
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
      // Other events are served while waiting, still from the previous content, so a requestor is
      // not kept hanging and no event is lost.
      handle(event.get());
    }

    // The time given to the server is also the one answer() compares requests with and returns for
    // TIMESTAMP, so the two must stay the same value.
    content_ = std::move(content);
    owned_since_ = time;
    xcb_set_selection_owner(c(), window_, atoms_.clipboard, time);
    // Setting the owner has no reply, and the server silently ignores a time older than the last
    // change of owner. Asking who owns the selection is the way to learn whether it worked; if it
    // did not, the content is dropped so that nothing is served from it.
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
      // Only one promise can await the manager's SelectionNotify, so a second request is refused
      // rather than queued behind it.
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
      // The property names the targets worth saving. It is written before the conversion request,
      // and the server handles one connection's requests in order, so the manager finds it in
      // place.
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

  // Called from run() and, while it waits for a timestamp, from take_ownership().
  void handle(xcb_generic_event_t* event) {
    switch (kind(event)) {
      case XCB_SELECTION_REQUEST:
        answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        // Another client has taken the clipboard. Transfers already begun go on from their own
        // share of the data.
        if (e->selection == atoms_.clipboard && e->owner == window_) content_.reset();
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        if (e->requestor == window_ && e->selection == atoms_.clipboard_manager &&
            pending_hand_over_) {
          // A property of None is the manager's refusal.
          pending_hand_over_->set_value(e->property != XCB_ATOM_NONE);
          pending_hand_over_.reset();
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        // Deletions on a requestor's window ask for the next chunk. Those that match no transfer
        // are ignored by continue_transfer().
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

  // Every request gets a SelectionNotify, with property None when it is refused; without one the
  // requestor would wait for its own timeout. The data is written to the property before the event
  // goes out, because the requestor reads it as soon as the event arrives.
  void answer(const xcb_selection_request_event_t& request) {
    // Old clients send None as the property; ICCCM has the owner use the target's atom instead.
    const xcb_atom_t property =
        request.property != XCB_ATOM_NONE ? request.property : request.target;
    bool served = false;
    bool content = false;
    // A request dated before we became owner was meant for the previous one: with ownership since
    // 5000, a request at 4990 is refused and one at 5000 is served.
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
        // The pairs are listed in the property itself, so the fallback to the target's name cannot
        // stand in for it here.
        if (request.property != XCB_ATOM_NONE)
          served = answer_multiple(request.requestor, property, content);
      } else if (const Served* s = find(target)) {
        send(request.requestor, property, *s);
        served = true;
        // Reading the history mark does not count as fetching the text, so it does not end a
        // wait_for_content_request().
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

    // Counted after the flush, so a waiter is released only once the answer has been sent. For a
    // text sent through INCR this is the announcement, not the last chunk.
    if (content) {
      std::lock_guard lock(mutex_);
      ++content_requests_;
      changed_.notify_all();
    }
  }

  // Needs `content_` to be set, which answer() has checked. The pointer goes into the list and
  // holds only until the content is replaced or dropped.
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
    // A property that does not exist comes back with format 0 and is refused here as well.
    if (!pairs || pairs->format != 32) return false;
    const auto* first = static_cast<const xcb_atom_t*>(xcb_get_property_value(pairs.get()));
    // Copied because refused pairs are changed before the list is written back. The length is in
    // bytes: 16 bytes make four atoms, or two pairs.
    std::vector<xcb_atom_t> list(
        first, first + xcb_get_property_value_length(pairs.get()) / sizeof(xcb_atom_t));
    // An odd atom at the end has no partner and is skipped; with five atoms the loop handles pairs
    // 0 and 2 and stops.
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
      const Served* s = find(list[i]);
      if (!s || list[i + 1] == XCB_ATOM_NONE) {
        list[i + 1] = XCB_ATOM_NONE;
        continue;
      }
      send(requestor, list[i + 1], *s);
      content = content || list[i] != atoms_.history_mark;
    }
    // The list goes back even when nothing was refused; the requestor compares it to see which
    // pairs were served.
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.atom_pair, 32,
                        static_cast<uint32_t>(list.size()), list.data());
    return true;
  }

  // X counts property lengths in units, not bytes: 65536 bytes are 65536 units of 8 bits but 16384
  // of 32.
  static uint32_t units(size_t bytes, uint8_t unit) {
    return static_cast<uint32_t>(bytes / (unit / 8));
  }

  // Up to and including 64 KiB the data goes out in one request. Beyond that only an INCR
  // announcement is written, and continue_transfer() sends the data as the requestor deletes the
  // property.
  void send(xcb_window_t requestor, xcb_atom_t property, const Served& served) {
    const auto& data = served.data;
    if (data->size() <= kIncrChunk) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, served.type, served.unit,
                          units(data->size(), served.unit), data->data());
      return;
    }
    // The requestor's deletions of the property pace the chunks.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the announcement is written, or the deletion that asks for the first chunk
    // could be missed. Event masks are kept per client, so the requestor's own choice is
    // untouched.
    xcb_change_window_attributes(c(), requestor, XCB_CW_EVENT_MASK, &mask);
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(data->size(), UINT32_MAX));
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
    // A new request into the same property replaces the old transfer. With both in the list,
    // continue_transfer() would find the older one first and send its bytes.
    std::erase_if(transfers_, [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    transfers_.push_back({requestor, property, served.type, served.unit, data, 0, Clock::now()});
  }

  // Each deletion brings one chunk, and an empty one marks the end. A text of 150000 bytes goes as
  // 65536, 65536 and 18928 bytes, then 0, at which point the transfer is finished.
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
    // Erases the entry, so `it` must not be used after this.
    if (length == 0) finish_transfer(it);
    xcb_flush(c());
  }

  void finish_transfer(std::vector<Transfer>::iterator it) {
    const xcb_window_t requestor = it->requestor;
    transfers_.erase(it);
    // One window can have several transfers running, for instance after MULTIPLE. Its deletions
    // must stay visible until the last is done, or the remaining ones would stop.
    const bool still_used =
        std::any_of(transfers_.begin(), transfers_.end(),
                    [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) {
      const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(c(), requestor, XCB_CW_EVENT_MASK, &none);
    }
  }

  // Each chunk renews `last_activity`, so a slow requestor may take as long as it likes in total,
  // as long as it never pauses for more than kIncrStall.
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
  // Mutable, like the mutex, so that the const waiting and counting methods can use them.
  mutable std::condition_variable changed_;
  std::deque<std::shared_ptr<Offer>> offers_;
  std::deque<HandOver> hand_overs_;
  uint64_t content_requests_ = 0;
  // Atomic because alive() reads it without the lock.
  std::atomic<bool> dead_{false};
};

}  // namespace

// One owner serves the whole process. The lock covers both the check and the start, so two callers
// cannot start two threads. An owner whose connection has closed is replaced here, while callers
// still holding it get errors from it; a failed start stores nothing, and the next call tries
// again.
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
