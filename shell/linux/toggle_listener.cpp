#include "shell/linux/toggle_listener.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/instance_socket_linux.h"

namespace voxtari::shell {
namespace {

// A flood of connections must not become a flood of lines: the first of a
// kind is written at once, the rest only counted, and each period that
// counted some ends with one line that gives their number.
class BurstWarning {
 public:
  static constexpr guint kPeriodSeconds = 5;

  BurstWarning(Console& console, GMainContext* context) : console_(console), context_(context) {}
  ~BurstWarning() { stop(); }
  BurstWarning(const BurstWarning&) = delete;
  BurstWarning& operator=(const BurstWarning&) = delete;

  void warn(std::string text) {
    if (timer_) {
      ++more_;
      return;
    }
    console_.err(text);
    first_ = std::move(text);
    timer_ = g_timeout_source_new_seconds(kPeriodSeconds);
    g_source_set_callback(timer_, on_period_end, this, nullptr);
    g_source_attach(timer_, context_);
  }

  void stop() {
    if (!timer_) return;
    g_source_destroy(timer_);
    g_source_unref(timer_);
    timer_ = nullptr;
  }

 private:
  static gboolean on_period_end(gpointer data) {
    auto* self = static_cast<BurstWarning*>(data);
    if (self->more_ == 0) {
      g_source_unref(self->timer_);
      self->timer_ = nullptr;
      return G_SOURCE_REMOVE;
    }
    self->console_.err(self->first_ + " (" + std::to_string(self->more_) + " more like it within " +
                       std::to_string(kPeriodSeconds) + " s)");
    self->more_ = 0;
    return G_SOURCE_CONTINUE;
  }

  Console& console_;
  GMainContext* context_;
  std::string first_;
  unsigned more_ = 0;
  GSource* timer_ = nullptr;
};

}  // namespace

struct ToggleListenerState : std::enable_shared_from_this<ToggleListenerState> {
  ToggleListener::Press press;
  Console& console;
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
  int listening = -1;
  GMainContext* context = g_main_context_ref_thread_default();
  // Watches `listening`; null while accepting is paused.
  GSource* ready = nullptr;
  // Ends a pause.
  GSource* resume = nullptr;
  // Cancels the reads and writes of clients still connected when the
  // listener goes.
  GCancellable* cancellable = g_cancellable_new();
  bool stopped = false;
  int clients = 0;
  BurstWarning refused_user{console, context};
  BurstWarning too_many{console, context};
  BurstWarning timed_out{console, context};
  BurstWarning accept_failed{console, context};

  ToggleListenerState(ToggleListener::Press press, Console& console, std::filesystem::path path)
      : press(std::move(press)), console(console), path(std::move(path)) {}
  ~ToggleListenerState() {
    for (BurstWarning* warning : {&refused_user, &too_many, &timed_out, &accept_failed})
      warning->stop();
    g_object_unref(cancellable);
    g_main_context_unref(context);
  }
  ToggleListenerState(const ToggleListenerState&) = delete;
  ToggleListenerState& operator=(const ToggleListenerState&) = delete;
};

namespace {

using State = ToggleListenerState;

// A client gets this long from its connection to its request, so that one
// that connects and says nothing, or says it a byte at a time, holds no more
// than its own connection for no longer than that.
constexpr gint64 kRequestSeconds = 5;
constexpr size_t kMaxRequest = 64;
// Clients served at once; one toggle at a time is what a user makes, so
// more at once are a flood, closed as soon as they are accepted.
constexpr int kMaxClients = 8;
// Connections taken per wake-up, so that a flood cannot hold up the loop.
constexpr int kAcceptsPerWake = 16;
// How long accepting rests after a wake-up that had to refuse connections
// or could not accept at all (out of descriptors, say); meanwhile the
// kernel holds or refuses the connections, at no cost to this process.
constexpr guint kPauseMilliseconds = 100;

// One connection, from its accept to its answer; owned by the read or write
// under way.
struct Client {
  std::shared_ptr<State> state;
  GSocketConnection* connection;
  gint64 deadline = g_get_monotonic_time() + kRequestSeconds * G_USEC_PER_SEC;
  std::array<char, kMaxRequest> request{};
  size_t used = 0;
  std::string answer;

  Client(std::shared_ptr<State> state, GSocketConnection* connection)
      : state(std::move(state)), connection(connection) {
    ++this->state->clients;
  }
  ~Client() {
    --state->clients;
    g_object_unref(connection);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
};

constexpr const char* kTimedOut = "A toggle request did not arrive in time; closed its connection";

void read_more(std::unique_ptr<Client> client);

void on_answered(GObject* stream, GAsyncResult* result, gpointer data) {
  // Dropping the last reference closes the connection, which ends the
  // client's wait whether or not the answer got through.
  std::unique_ptr<Client> client(static_cast<Client*>(data));
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, nullptr);
}

void answer(std::unique_ptr<Client> client, const Result<void>& outcome) {
  client->answer = platform::answer_line(outcome);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
  Client* writing = client.release();
  g_output_stream_write_all_async(out, writing->answer.data(), writing->answer.size(),
                                  G_PRIORITY_DEFAULT, writing->state->cancellable, on_answered,
                                  writing);
}

void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Client> client(static_cast<Client*>(data));
  GError* error = nullptr;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
  if (got <= 0 || client->state->stopped) {
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      client->state->timed_out.warn(kTimedOut);
    g_clear_error(&error);
    return;
  }
  client->used += static_cast<size_t>(got);
  const std::string_view seen(client->request.data(), client->used);
  const size_t end = seen.find('\n');
  if (end == std::string_view::npos) {
    if (client->used < client->request.size()) read_more(std::move(client));
    return;
  }
  const std::string_view request = seen.substr(0, end);
  const Result<void> outcome = request == platform::kToggleRequest
                                   ? client->state->press()
                                   : Result<void>(failure("unknown request"));
  answer(std::move(client), outcome);
}

void read_more(std::unique_ptr<Client> client) {
  const gint64 left = client->deadline - g_get_monotonic_time();
  if (left <= 0) {
    client->state->timed_out.warn(kTimedOut);
    return;
  }
  // Whole seconds, rounded up: each read waits no longer than what is left.
  g_socket_set_timeout(g_socket_connection_get_socket(client->connection),
                       static_cast<guint>((left + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(client->connection));
  Client* reading = client.release();
  g_input_stream_read_async(in, reading->request.data() + reading->used,
                            reading->request.size() - reading->used, G_PRIORITY_DEFAULT,
                            reading->state->cancellable, on_read, reading);
}

// Takes one accepted connection, or closes it.
void serve(State& state, int fd) {
  if (auto peer = platform::check_peer_is_this_user(fd); !peer) {
    ::close(fd);
    state.refused_user.warn("Refused a toggle request: " + peer.error());
    return;
  }
  GError* error = nullptr;
  GSocket* socket = g_socket_new_from_fd(fd, &error);
  if (!socket) {
    ::close(fd);
    state.accept_failed.warn(std::string("Could not take a toggle request: ") +
                             (error ? error->message : "unusable connection"));
    g_clear_error(&error);
    return;
  }
  GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  read_more(std::make_unique<Client>(state.shared_from_this(), connection));
}

void watch(State& state);

gboolean on_resume(gpointer data) {
  auto* state = static_cast<State*>(data);
  g_source_unref(state->resume);
  state->resume = nullptr;
  watch(*state);
  return G_SOURCE_REMOVE;
}

void rest_accepting(State& state) {
  g_source_destroy(state.ready);
  g_source_unref(state.ready);
  state.ready = nullptr;
  state.resume = g_timeout_source_new(kPauseMilliseconds);
  g_source_set_callback(state.resume, on_resume, &state, nullptr);
  g_source_attach(state.resume, state.context);
}

gboolean on_listening_ready(gint, GIOCondition, gpointer data) {
  auto* state = static_cast<State*>(data);
  bool rest = false;
  for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
    const int fd = ::accept4(state->listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // The connection stays waiting, so the socket stays readable: only a
      // rest keeps this from running again at once, and again.
      state->accept_failed.warn(std::string("Could not take a toggle request: ") +
                                std::strerror(errno));
      rest = true;
      break;
    }
    if (state->clients >= kMaxClients) {
      ::close(fd);
      state->too_many.warn("Refused a toggle request: " + std::to_string(kMaxClients) +
                           " are being served already");
      rest = true;
      continue;
    }
    serve(*state, fd);
  }
  if (!rest) return G_SOURCE_CONTINUE;
  rest_accepting(*state);
  return G_SOURCE_REMOVE;
}

void watch(State& state) {
  state.ready = g_unix_fd_source_new(state.listening, G_IO_IN);
  g_source_set_callback(state.ready, G_SOURCE_FUNC(on_listening_ready), &state, nullptr);
  g_source_attach(state.ready, state.context);
}

}  // namespace

ToggleListener::ToggleListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<ToggleListener>> ToggleListener::start(const std::filesystem::path& socket,
                                                              Press press, Console& console) {
  VOXTARI_TRY(fd, platform::listen_at(socket));
  auto state = std::make_shared<State>(std::move(press), console, socket);
  state->listening = *fd;
  struct stat info {};
  if (::lstat(socket.c_str(), &info) == 0) {
    state->device = info.st_dev;
    state->inode = info.st_ino;
  }
  // From here the listener owns the socket and its file, and removes both
  // when it goes. The sources get the state itself, not a share of it: they
  // are destroyed before the state can go.
  std::unique_ptr<ToggleListener> listener(new ToggleListener(state));
  watch(*state);
  return listener;
}

ToggleListener::~ToggleListener() {
  State& s = *state_;
  for (GSource** source : {&s.ready, &s.resume}) {
    if (!*source) continue;
    g_source_destroy(*source);
    g_source_unref(*source);
    *source = nullptr;
  }
  ::close(s.listening);
  s.stopped = true;
  g_cancellable_cancel(s.cancellable);
  struct stat info {};
  if (::lstat(s.path.c_str(), &info) == 0 && info.st_dev == s.device && info.st_ino == s.inode)
    ::unlink(s.path.c_str());
}

}  // namespace voxtari::shell
