// The capture device over the PulseAudio client API: one threaded main loop
// and context per device, shared with the streams built on it.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_input.h"

namespace voxtari::platform {
namespace {

// A server that accepts the connection and then stays silent must not hang
// the start-up thread forever.
constexpr pa_usec_t kAnswerTimeout = 10 * PA_USEC_PER_SEC;
// Short fragments keep the delay between a recording's start and its first
// block low; 20 ms costs about 50 wake-ups a second.
constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;

class PulseConnection {
 public:
  static Result<std::shared_ptr<PulseConnection>> connect();

  ~PulseConnection() {
    if (!loop_) return;
    if (context_) {
      pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

  // Waits on the main loop (its lock held) until `done` holds or the server
  // has not answered in time; false on time-out.
  template <class Done>
  bool wait(Done&& done) {
    struct Deadline {
      pa_threaded_mainloop* loop;
      bool expired = false;
    } deadline{loop_};
    pa_time_event* timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + kAnswerTimeout,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
          auto* d = static_cast<Deadline*>(data);
          d->expired = true;
          pa_threaded_mainloop_signal(d->loop, 0);
        },
        &deadline);
    while (!done() && !deadline.expired) pa_threaded_mainloop_wait(loop_);
    if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return !deadline.expired || done();
  }

 private:
  PulseConnection() = default;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

Result<std::shared_ptr<PulseConnection>> PulseConnection::connect() {
  std::shared_ptr<PulseConnection> self(new PulseConnection());
  self->loop_ = pa_threaded_mainloop_new();
  if (!self->loop_) return failure("cannot create the PulseAudio main loop");
  self->context_ = pa_context_new(pa_threaded_mainloop_get_api(self->loop_), "Voxtari");
  if (!self->context_) return failure("cannot create a PulseAudio context");

  pa_context_set_state_callback(
      self->context_,
      [](pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
      },
      self->loop_);
  if (pa_context_connect(self->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
    return failure(self->last_error());
  if (pa_threaded_mainloop_start(self->loop_) < 0)
    return failure("cannot start the PulseAudio main loop");

  pa_threaded_mainloop_lock(self->loop_);
  pa_context* context = self->context_;
  const bool answered = self->wait([context] {
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  const pa_context_state_t state = pa_context_get_state(context);
  std::string error = self->last_error();
  pa_threaded_mainloop_unlock(self->loop_);

  if (state == PA_CONTEXT_READY) return self;
  if (!answered) return failure("the PulseAudio server did not answer");
  return failure(error);
}

// Runs one request and waits for its answer, the loop's lock held. The error
// is the library's text, or a time-out of our own.
template <class Start>
Result<void> run_operation(PulseConnection& connection, Start&& start) {
  pa_operation* op = start();
  if (!op) return failure(connection.last_error());
  const bool answered =
      connection.wait([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!answered) return failure("the PulseAudio server did not answer");
  return {};
}

// Records from one named source. It also watches the server's default
// source, through the connection's single subscription: hence one stream per
// connection.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseConnection> connection, std::string source,
                   StreamCallbacks callbacks)
      : connection_(std::move(connection)),
        source_(std::move(source)),
        callbacks_(std::move(callbacks)) {}

  ~PulseInputStream() override {
    pa_threaded_mainloop_lock(connection_->loop());
    closing_ = true;
    if (watching_) pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    // A cancelled query never calls back, so `this` is not reached again.
    if (default_query_) {
      pa_operation_cancel(default_query_);
      pa_operation_unref(default_query_);
    }
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_threaded_mainloop_unlock(connection_->loop());
  }

  // Connects the record stream, corked, and starts watching the default
  // source; the loop's lock must be held.
  Result<void> connect(const InputConfig& config, const pa_channel_map* map) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate,
                        static_cast<uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return failure("unsupported stream format");
    stream_ = pa_stream_new(connection_->context(), "Voxtari microphone", &spec, map);
    if (!stream_) return failure(connection_->last_error());
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_readable, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragment, &spec));
    // Without DONT_MOVE the server would carry the stream to a source of its
    // choosing (a monitor, say) when ours goes away, resampled to our old
    // rate; the owner reopens on the new default instead.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0)
      return failure(connection_->last_error());

    pa_stream* stream = stream_;
    const bool answered = connection_->wait([stream] {
      const pa_stream_state_t state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      if (!answered) return failure("the PulseAudio server did not answer");
      return failure(connection_->last_error());
    }
    ready_ = true;
    return watch_default();
  }

  Result<void> play() override {
    pa_threaded_mainloop_lock(connection_->loop());
    struct Outcome {
      pa_threaded_mainloop* loop;
      int success = 0;
    } outcome{connection_->loop()};
    Result<void> answered = run_operation(*connection_, [&] {
      return pa_stream_cork(
          stream_, 0,
          [](pa_stream*, int success, void* data) {
            auto* o = static_cast<Outcome*>(data);
            o->success = success;
            pa_threaded_mainloop_signal(o->loop, 0);
          },
          &outcome);
    });
    std::string error = connection_->last_error();
    pa_threaded_mainloop_unlock(connection_->loop());
    if (!answered) return answered;
    if (!outcome.success) return failure(error);
    return {};
  }

 private:
  // Subscribes to the server's own changes (the default source is one), then
  // asks once, since the default may have moved between the device lookup
  // and the subscription.
  Result<void> watch_default() {
    if (!callbacks_.on_default_changed) return {};
    pa_context_set_subscribe_callback(connection_->context(), &PulseInputStream::on_event, this);
    watching_ = true;
    struct Outcome {
      pa_threaded_mainloop* loop;
      int success = 0;
    } outcome{connection_->loop()};
    Result<void> answered = run_operation(*connection_, [&] {
      return pa_context_subscribe(
          connection_->context(), PA_SUBSCRIPTION_MASK_SERVER,
          [](pa_context*, int success, void* data) {
            auto* o = static_cast<Outcome*>(data);
            o->success = success;
            pa_threaded_mainloop_signal(o->loop, 0);
          },
          &outcome);
    });
    if (!answered) return answered;
    if (!outcome.success) return failure(connection_->last_error());
    ask_default();
    return {};
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* data) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
      static_cast<PulseInputStream*>(data)->ask_default();
  }

  // Only the newest answer matters: an older query still under way is
  // dropped.
  void ask_default() {
    if (closing_) return;
    if (default_query_) {
      pa_operation_cancel(default_query_);
      pa_operation_unref(default_query_);
    }
    default_query_ = pa_context_get_server_info(
        connection_->context(),
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* self = static_cast<PulseInputStream*>(data);
          pa_operation_unref(self->default_query_);
          self->default_query_ = nullptr;
          if (!info || !self->ready_ || self->closing_) return;
          const char* name = info->default_source_name ? info->default_source_name : "";
          if (self->source_ != name) self->callbacks_.on_default_changed();
        },
        this);
  }

  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (!self->ready_ || self->closing_) return;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // A stream that has run ends as failed when the server kills it (its
    // source went away) and as terminated when the connection dies.
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      self->ready_ = false;
      if (self->callbacks_.on_error) self->callbacks_.on_error(self->connection_->last_error());
    }
  }

  static void on_readable(pa_stream* stream, size_t, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    const void* bytes = nullptr;
    size_t length = 0;
    while (pa_stream_peek(stream, &bytes, &length) == 0 && length > 0) {
      // A hole (no data) is dropped like a block that nobody records.
      if (bytes) self->deliver(bytes, length);
      pa_stream_drop(stream);
    }
  }

  void deliver(const void* bytes, size_t length) {
    const size_t count = length / sizeof(float);
    if (reinterpret_cast<uintptr_t>(bytes) % alignof(float) == 0) {
      callbacks_.on_block(std::span<const float>(static_cast<const float*>(bytes), count));
      return;
    }
    misaligned_.resize(count);
    std::memcpy(misaligned_.data(), bytes, count * sizeof(float));
    callbacks_.on_block(std::span<const float>(misaligned_));
  }

  std::shared_ptr<PulseConnection> connection_;
  const std::string source_;
  StreamCallbacks callbacks_;
  pa_stream* stream_ = nullptr;
  // Touched only with the loop's lock held (callbacks run under it).
  bool ready_ = false;
  bool closing_ = false;
  bool watching_ = false;
  pa_operation* default_query_ = nullptr;
  std::vector<float> misaligned_;
};

class PulseInputDevice final : public InputDevice {
 public:
  PulseInputDevice(std::shared_ptr<PulseConnection> connection, std::string source,
                   pa_sample_spec spec, pa_channel_map map)
      : connection_(std::move(connection)), source_(std::move(source)), spec_(spec), map_(map) {}

  std::string name() const override { return source_; }

  Result<InputConfig> default_input_config() override {
    return InputConfig{spec_.rate, spec_.channels};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          StreamCallbacks callbacks) override {
    auto stream = std::make_unique<PulseInputStream>(connection_, source_, std::move(callbacks));
    // The device's own channel map keeps the server from remixing channels
    // when the stream has the device's channel count.
    pa_channel_map fallback;
    const pa_channel_map* map =
        config.channels == spec_.channels
            ? &map_
            : pa_channel_map_init_extend(&fallback, config.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_threaded_mainloop_lock(connection_->loop());
    Result<void> connected = stream->connect(config, map);
    pa_threaded_mainloop_unlock(connection_->loop());
    if (!connected) return failure(connected.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<PulseConnection> connection_;
  std::string source_;
  pa_sample_spec spec_;
  pa_channel_map map_;
};

struct SourceLookup {
  pa_threaded_mainloop* loop = nullptr;
  bool found = false;
  bool is_monitor = false;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// The source called `name`, its format and whether it only mirrors an
// output; the loop's lock must be held.
Result<SourceLookup> look_up_source(PulseConnection& connection, const std::string& name) {
  SourceLookup lookup;
  lookup.loop = connection.loop();
  Result<void> answered = run_operation(connection, [&] {
    return pa_context_get_source_info_by_name(
        connection.context(), name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* l = static_cast<SourceLookup*>(data);
          if (info && eol == 0) {
            l->found = true;
            l->is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            l->spec = info->sample_spec;
            l->map = info->channel_map;
          }
          pa_threaded_mainloop_signal(l->loop, 0);
        },
        &lookup);
  });
  // A name the server does not know ends the query (eol < 0) without
  // failing it: no such source.
  if (!answered) return failure(answered.error());
  return lookup;
}

// The device on `source`, or a null one when the server has no such
// microphone.
Result<std::unique_ptr<InputDevice>> device_on(std::shared_ptr<PulseConnection> connection,
                                               const std::string& source) {
  pa_threaded_mainloop_lock(connection->loop());
  Result<SourceLookup> lookup = look_up_source(*connection, source);
  pa_threaded_mainloop_unlock(connection->loop());
  if (!lookup) return failure(lookup.error());
  if (!lookup->found || lookup->is_monitor) return std::unique_ptr<InputDevice>();
  return std::unique_ptr<InputDevice>(
      std::make_unique<PulseInputDevice>(std::move(connection), source, lookup->spec, lookup->map));
}

}  // namespace

Result<std::unique_ptr<InputDevice>> default_input_device() {
  VOXTARI_TRY(connected, PulseConnection::connect());
  std::shared_ptr<PulseConnection> connection = std::move(*connected);

  struct DefaultLookup {
    pa_threaded_mainloop* loop = nullptr;
    std::string source;
  } lookup;
  lookup.loop = connection->loop();
  pa_threaded_mainloop_lock(connection->loop());
  Result<void> answered = run_operation(*connection, [&] {
    return pa_context_get_server_info(
        connection->context(),
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* l = static_cast<DefaultLookup*>(data);
          if (info && info->default_source_name) l->source = info->default_source_name;
          pa_threaded_mainloop_signal(l->loop, 0);
        },
        &lookup);
  });
  pa_threaded_mainloop_unlock(connection->loop());

  if (!answered) return failure(answered.error());
  if (lookup.source.empty()) return std::unique_ptr<InputDevice>();
  return device_on(std::move(connection), lookup.source);
}

Result<std::unique_ptr<InputDevice>> named_input_device(const std::string& id) {
  if (id.empty()) return std::unique_ptr<InputDevice>();
  VOXTARI_TRY(connected, PulseConnection::connect());
  return device_on(std::move(*connected), id);
}

Result<std::vector<InputDeviceInfo>> list_input_devices() {
  VOXTARI_TRY(connected, PulseConnection::connect());
  std::shared_ptr<PulseConnection> connection = std::move(*connected);

  struct Listing {
    pa_threaded_mainloop* loop = nullptr;
    std::vector<InputDeviceInfo> devices;
    bool out_of_memory = false;
  } listing;
  listing.loop = connection->loop();
  pa_threaded_mainloop_lock(connection->loop());
  Result<void> answered = run_operation(*connection, [&] {
    return pa_context_get_source_info_list(
        connection->context(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* l = static_cast<Listing*>(data);
          if (info && eol == 0 && info->monitor_of_sink == PA_INVALID_INDEX && info->name) {
            // Copied at once: the library owns the strings only for this
            // call. Nothing may throw into the library.
            try {
              l->devices.push_back({info->name, info->description && *info->description
                                                    ? info->description
                                                    : info->name});
            } catch (...) {
              l->out_of_memory = true;
            }
          }
          if (eol != 0) pa_threaded_mainloop_signal(l->loop, 0);
        },
        &listing);
  });
  pa_threaded_mainloop_unlock(connection->loop());
  if (!answered) return failure(answered.error());
  if (listing.out_of_memory) return failure("out of memory while listing the capture devices");
  return std::move(listing.devices);
}

}  // namespace voxtari::platform
