#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace voxtari::platform {

// What a capture device delivers by default, taken unchanged for the stream.
struct InputConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

// Receives each delivered block: interleaved 32-bit float samples, `channels`
// to a frame, nominally in -1.0..1.0.
//
// Thread rule: runs on the audio library's delivery thread, one block at a
// time; must not block beyond short lock holds and must not touch the stream.
using CaptureCallback = std::function<void(std::span<const float> interleaved)>;

// Receives the end of a stream that was running: its device went away or
// the connection to the audio service died. Comes at most once per stream;
// afterwards the stream delivers nothing, and only a stream built on a new
// device object (a new connection) can deliver again.
//
// Thread rule: runs on the audio library's delivery thread; must not block
// and must not touch the stream.
using StreamErrorCallback = std::function<void(const std::string& text)>;

// Receives word that the system's default capture device is no longer the one
// the stream records from (the user chose another, a headset was plugged in).
// The stream itself runs on unchanged; it may come more than once.
//
// Thread rule: runs on the audio library's delivery thread; must not block
// and must not touch the stream.
using DefaultChangedCallback = std::function<void()>;

// What a stream calls. on_default_changed may be empty.
struct StreamCallbacks {
  CaptureCallback on_block;
  StreamErrorCallback on_error;
  DefaultChangedCallback on_default_changed;
};

// A built input stream. Destroying it stops delivery: once the destructor has
// returned, none of its callbacks runs again.
//
// Thread safety: create, play and destroy from one thread at a time, never
// from inside one of its callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivery; an error carries the library's text.
  virtual Result<void> play() = 0;
};

// One capture device: the system's default or one named by its id.
//
// Thread safety: one thread at a time, never from inside a stream callback.
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual std::string name() const = 0;
  // The device's own sample rate and channel count.
  virtual Result<InputConfig> default_input_config() = 0;
  // A stream of 32-bit float samples in `config`, built paused, delivering
  // blocks of a few tens of milliseconds once played. It stays on this device
  // (the service never moves it elsewhere) and keeps what it needs of the
  // device, which may be destroyed first. Build at most one stream per device
  // object.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                  StreamCallbacks callbacks) = 0;
};

// A capture device the user may choose. `id` is stable across restarts and
// replugging (the PulseAudio source name, the WASAPI endpoint id); `label` is
// what the system shows people ("USB Microphone Analog Stereo").
struct InputDeviceInfo {
  std::string id;
  std::string label;
};

// The capture devices there are now, monitors of outputs left out, in the
// system's order; empty when there are none.
//
// Thread safety: any thread; blocks on the audio service (bounded by its
// answer time-out).
Result<std::vector<InputDeviceInfo>> list_input_devices();

// The capture device whose id is `id`. A null device when there is none (or
// it is a monitor of an output, or not active); an error carries the
// library's text.
//
// Thread safety: any thread.
Result<std::unique_ptr<InputDevice>> named_input_device(const std::string& id);

// Reaches the system's audio service and its default capture device. A null
// device means the system has none (a monitor of an output does not count);
// an error carries the library's text (for example an unreachable server).
//
// Thread safety: any thread.
Result<std::unique_ptr<InputDevice>> default_input_device();

}  // namespace voxtari::platform
