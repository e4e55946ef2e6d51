#include "shell/linux/toggle_listener.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/instance_socket.h"

namespace voxtari::shell {

struct ToggleListenerState : std::enable_shared_from_this<ToggleListenerState> {
  ToggleListener::Press press;
  Console& console;
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
  GSocketService* service = nullptr;
  // Cancels the reads and writes of clients still connected when the
  // listener goes.
  GCancellable* cancellable = g_cancellable_new();
  bool stopped = false;

  ToggleListenerState(ToggleListener::Press press, Console& console, std::filesystem::path path)
      : press(std::move(press)), console(console), path(std::move(path)) {}
  ~ToggleListenerState() { g_object_unref(cancellable); }
  ToggleListenerState(const ToggleListenerState&) = delete;
  ToggleListenerState& operator=(const ToggleListenerState&) = delete;
};

namespace {

using State = ToggleListenerState;

// A client gets this long to send its request, so that one that connects
// and says nothing holds no more than its own connection.
constexpr guint kRequestSeconds = 5;
constexpr size_t kMaxRequest = 64;

// One connection, from its accept to its answer; owned by the read or write
// under way.
struct Client {
  std::shared_ptr<State> state;
  GSocketConnection* connection;
  std::array<char, kMaxRequest> request{};
  size_t used = 0;
  std::string answer;

  Client(std::shared_ptr<State> state, GSocketConnection* connection)
      : state(std::move(state)), connection(G_SOCKET_CONNECTION(g_object_ref(connection))) {}
  ~Client() { g_object_unref(connection); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
};

void read_more(Client* client);

void on_answered(GObject* stream, GAsyncResult* result, gpointer data) {
  // Dropping the last reference closes the connection, which ends the
  // client's wait whether or not the answer got through.
  std::unique_ptr<Client> client(static_cast<Client*>(data));
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, nullptr);
}

void answer(Client* client, const Result<void>& outcome) {
  client->answer = platform::answer_line(outcome);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
  g_output_stream_write_all_async(out, client->answer.data(), client->answer.size(),
                                  G_PRIORITY_DEFAULT, client->state->cancellable, on_answered,
                                  client);
}

void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Client> client(static_cast<Client*>(data));
  GError* error = nullptr;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
  if (got <= 0 || client->state->stopped) {
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      client->state->console.err("A toggle request did not arrive in time; closed its connection");
    g_clear_error(&error);
    return;
  }
  client->used += static_cast<size_t>(got);
  const std::string_view seen(client->request.data(), client->used);
  const size_t end = seen.find('\n');
  if (end == std::string_view::npos) {
    if (client->used < client->request.size()) read_more(client.release());
    return;
  }
  const std::string_view request = seen.substr(0, end);
  const Result<void> outcome = request == platform::kToggleRequest
                                   ? client->state->press()
                                   : Result<void>(failure("unknown request"));
  answer(client.release(), outcome);
}

void read_more(Client* client) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(client->connection));
  g_input_stream_read_async(in, client->request.data() + client->used,
                            client->request.size() - client->used, G_PRIORITY_DEFAULT,
                            client->state->cancellable, on_read, client);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* state = static_cast<State*>(data);
  GSocket* socket = g_socket_connection_get_socket(connection);
  if (auto peer = platform::check_peer_is_this_user(g_socket_get_fd(socket)); !peer) {
    state->console.err("Refused a toggle request: " + peer.error());
    return TRUE;  // the service lets the connection go, closing it
  }
  g_socket_set_timeout(socket, kRequestSeconds);
  read_more(new Client(state->shared_from_this(), connection));
  return TRUE;
}

}  // namespace

ToggleListener::ToggleListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<ToggleListener>> ToggleListener::start(const std::filesystem::path& socket,
                                                              Press press, Console& console) {
  auto fd = platform::listen_at(socket);
  if (!fd) return failure(fd.error());
  auto state = std::make_shared<State>(std::move(press), console, socket);
  struct stat info {};
  if (::lstat(socket.c_str(), &info) == 0) {
    state->device = info.st_dev;
    state->inode = info.st_ino;
  }

  GError* error = nullptr;
  GSocket* listening = g_socket_new_from_fd(*fd, &error);
  if (!listening) {
    ::close(*fd);
    ::unlink(socket.c_str());
    std::string text = error ? error->message : "cannot use the socket";
    g_clear_error(&error);
    return failure(text);
  }
  // From here the listener owns the socket file, and removes it if it fails.
  std::unique_ptr<ToggleListener> listener(new ToggleListener(state));
  state->service = g_socket_service_new();
  const bool added =
      g_socket_listener_add_socket(G_SOCKET_LISTENER(state->service), listening, nullptr, &error);
  g_object_unref(listening);
  if (!added) {
    std::string text = error ? error->message : "cannot listen on the socket";
    g_clear_error(&error);
    return failure(text);
  }
  // The handler gets the state itself, not a share of it: the service is
  // stopped and its handler taken away before the state can go.
  g_signal_connect(state->service, "incoming", G_CALLBACK(on_incoming), state.get());
  g_socket_service_start(state->service);
  return listener;
}

ToggleListener::~ToggleListener() {
  State& s = *state_;
  if (s.service) {
    g_signal_handlers_disconnect_by_data(s.service, state_.get());
    g_socket_service_stop(s.service);
    g_socket_listener_close(G_SOCKET_LISTENER(s.service));
    g_object_unref(s.service);
    s.service = nullptr;
  }
  s.stopped = true;
  g_cancellable_cancel(s.cancellable);
  struct stat info {};
  if (::lstat(s.path.c_str(), &info) == 0 && info.st_dev == s.device && info.st_ino == s.inode)
    ::unlink(s.path.c_str());
}

}  // namespace voxtari::shell
