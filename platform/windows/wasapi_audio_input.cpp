// The capture device over WASAPI in shared mode. Every COM object of a stream
// lives on the stream's own capture thread, in the multithreaded apartment,
// so that nothing COM crosses threads; the device object keeps only the
// endpoint's id, name and mix format.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_name.h"
#include "platform/audio_input.h"
#include "platform/windows/capture_format.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {
namespace {

using windows::CaptureFormat;
using windows::hresult_error;

// The shared-mode buffer: the engine hands out a period (10 ms) at a time;
// the rest is slack for a capture thread that wakes late.
constexpr REFERENCE_TIME kBufferDuration = 200 * 10'000;  // 100 ns units
// A stream whose device went away may fall silent, or go on with events that
// bring nothing, with no notification: the thread asks the client this often
// whether it still works.
constexpr ULONGLONG kHealthProbeMs = 1000;

// PKEY_Device_FriendlyName as the SDK documents it: mingw-w64's headers
// declare it but none of its libraries defines it.
const PROPERTYKEY kDeviceFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// An owning COM interface pointer.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For the out-parameter of a call that returns a new reference.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Memory that COM allocated for us (strings, formats).
template <class T>
struct CoTaskMem {
  T* p = nullptr;
  ~CoTaskMem() { CoTaskMemFree(p); }
};

// COM on the calling thread for the object's life. A thread already in a
// single-threaded apartment keeps it; COM works there too.
class ComApartment {
 public:
  ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT status() const { return hr_ == RPC_E_CHANGED_MODE ? S_OK : hr_; }

 private:
  HRESULT hr_;
};

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The system's message table has no texts for the audio session's own
// codes; these stand in for its "Unknown error", number kept.
const char* audio_session_text(HRESULT hr) {
  switch (hr) {
    case AUDCLNT_E_DEVICE_INVALIDATED:
      return "The audio device is no longer available.";
    case AUDCLNT_E_UNSUPPORTED_FORMAT:
      return "The audio device does not support the requested format.";
    case AUDCLNT_E_DEVICE_IN_USE:
      return "The audio device is in use by another program.";
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
      return "The Windows audio service is not running.";
    case AUDCLNT_E_ENDPOINT_CREATE_FAILED:
      return "The audio endpoint could not be opened.";
    case AUDCLNT_E_RESOURCES_INVALIDATED:
      return "The audio stream's resources were taken away.";
    case AUDCLNT_E_CPUUSAGE_EXCEEDED:
      return "The audio engine ran out of processing time.";
    default:
      return nullptr;
  }
}

tl::unexpected<std::string> audio_error(std::string_view what, HRESULT hr) {
  std::string text = hresult_error(what, hr).value();
  static constexpr std::string_view kUnknown = "Unknown error (os error ";
  const size_t at = text.find(kUnknown, what.size());
  if (const char* known = audio_session_text(hr); known && at != std::string::npos)
    text.replace(at, kUnknown.size() - std::string_view(" (os error ").size(), known);
  return tl::unexpected<std::string>(std::move(text));
}

Result<void> check(HRESULT hr, std::string_view what) {
  if (FAILED(hr)) return audio_error(what, hr);
  return {};
}

Result<Com<IMMDeviceEnumerator>> device_enumerator() {
  Com<IMMDeviceEnumerator> enumerator;
  const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), enumerator.put_void());
  if (FAILED(hr)) return audio_error("cannot reach the Windows audio service", hr);
  return enumerator;
}

Result<std::wstring> endpoint_id(IMMDevice& device) {
  CoTaskMem<wchar_t> id;
  if (auto ok = check(device.GetId(&id.p), "cannot read the capture device's id"); !ok)
    return failure(ok.error());
  return std::wstring(id.p);
}

// The id of the default capture endpoint for the console role; empty when
// the system has none.
Result<std::wstring> default_endpoint_id(IMMDeviceEnumerator& enumerator) {
  Com<IMMDevice> device;
  const HRESULT hr = enumerator.GetDefaultAudioEndpoint(eCapture, eConsole, device.put());
  if (hr == E_NOTFOUND) return std::wstring();
  if (FAILED(hr)) return audio_error("cannot find the default capture device", hr);
  return endpoint_id(*device.get());
}

// The endpoint's friendly name ("Microphone (USB Audio)"); its id when the
// property store has none.
std::string friendly_name(IMMDevice& device, const std::wstring& id) {
  std::string fallback = windows::to_utf8(id).value_or("");
  Com<IPropertyStore> store;
  if (FAILED(device.OpenPropertyStore(STGM_READ, store.put()))) return fallback;
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string name = fallback;
  if (SUCCEEDED(store->GetValue(kDeviceFriendlyName, &value)) && value.vt == VT_LPWSTR &&
      value.pwszVal)
    name = windows::to_utf8(value.pwszVal).value_or(fallback);
  PropVariantClear(&value);
  return name;
}

// Watches the endpoints for the capture thread: it only sets the thread's
// events, and the thread looks for itself what changed.
//
// Thread rule: the callbacks run on the audio service's threads; they must
// not block, so they touch nothing but two event handles of their own.
class EndpointWatcher final : public IMMNotificationClient {
 public:
  EndpointWatcher(std::wstring id, HANDLE default_changed, HANDLE device_changed)
      : id_(std::move(id)),
        default_changed_(duplicate(default_changed)),
        device_changed_(duplicate(device_changed)) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    if (flow == eCapture && role == eConsole) SetEvent(default_changed_.get());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD) override {
    if (id && id_ == id) SetEvent(device_changed_.get());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override {
    if (id && id_ == id) SetEvent(device_changed_.get());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    return S_OK;
  }

 private:
  // Its own handles, so that a late callback after the stream has gone still
  // sets a live (if unwatched) event.
  static HANDLE duplicate(HANDLE h) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
  }
  ~EndpointWatcher() = default;

  LONG refs_ = 1;
  const std::wstring id_;
  Handle default_changed_;
  Handle device_changed_;
};

// The format asked of the engine: its mix format when the caller wants the
// device's own rate and channel count, else float at the caller's, which the
// engine converts to.
struct StreamFormat {
  std::vector<std::byte> bytes;  // a WAVEFORMATEX with its extension
  DWORD flags = 0;
  const WAVEFORMATEX* get() const { return reinterpret_cast<const WAVEFORMATEX*>(bytes.data()); }
};

StreamFormat stream_format(const WAVEFORMATEX& mix, const InputConfig& config) {
  StreamFormat format;
  if (mix.nSamplesPerSec == config.sample_rate && mix.nChannels == config.channels) {
    const auto* first = reinterpret_cast<const std::byte*>(&mix);
    format.bytes.assign(first, first + sizeof(WAVEFORMATEX) + mix.cbSize);
    return format;
  }
  WAVEFORMATEXTENSIBLE wanted{};
  wanted.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wanted.Format.nChannels = config.channels;
  wanted.Format.nSamplesPerSec = config.sample_rate;
  wanted.Format.wBitsPerSample = 32;
  wanted.Format.nBlockAlign = static_cast<WORD>(config.channels * sizeof(float));
  wanted.Format.nAvgBytesPerSec = config.sample_rate * wanted.Format.nBlockAlign;
  wanted.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  wanted.Samples.wValidBitsPerSample = 32;
  wanted.dwChannelMask = 0;
  wanted.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  const auto* first = reinterpret_cast<const std::byte*>(&wanted);
  format.bytes.assign(first, first + sizeof wanted);
  format.flags = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
  return format;
}

// One stream and its capture thread. The owner talks to the thread through
// two events (play, stop) and waits for its answers under `mutex_`.
class WasapiInputStream final : public InputStream {
 public:
  WasapiInputStream(std::wstring id, InputConfig config, StreamCallbacks callbacks)
      : id_(std::move(id)), config_(config), callbacks_(std::move(callbacks)) {}

  // Starts the capture thread and waits until it has set the stream up.
  //
  // Thread rule: the owner's thread.
  Result<void> open() {
    if (!stop_.get() || !play_.get() || !data_.get() || !default_changed_.get() ||
        !device_changed_.get())
      return windows::windows_error("cannot create the capture events", GetLastError());
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return failure(std::string("cannot create the capture thread: ") + e.what());
    }
    return wait_answer();
  }

  ~WasapiInputStream() override {
    if (!thread_.joinable()) return;
    SetEvent(stop_.get());
    thread_.join();
  }

  Result<void> play() override {
    SetEvent(play_.get());
    return wait_answer();
  }

 private:
  // Thread rule: the owner's thread.
  Result<void> wait_answer() {
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [this] { return answer_.has_value() || finished_; });
    if (!answer_) return failure("the capture thread has ended");
    Result<void> answer = std::move(*answer_);
    answer_.reset();
    return answer;
  }

  // Thread rule: the capture thread.
  void answer(Result<void> result) {
    {
      std::lock_guard lock(mutex_);
      answer_ = std::move(result);
    }
    answered_.notify_all();
  }

  // Thread rule: the capture thread, for its whole life.
  void run() {
    name_this_thread("audio-capture");
    run_in_apartment();
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    answered_.notify_all();
  }

  void run_in_apartment() {
    ComApartment apartment;
    if (FAILED(apartment.status())) {
      answer(audio_error("cannot initialise COM on the capture thread", apartment.status()));
      return;
    }
    Com<IMMDeviceEnumerator> enumerator;
    Com<IAudioClient> client;
    Com<IAudioCaptureClient> capture;
    EndpointWatcher* watcher = nullptr;
    Result<void> opened = set_up(enumerator, client, capture, watcher);
    const bool ok = opened.has_value();
    answer(std::move(opened));
    if (ok) serve(*enumerator.get(), *client.get(), *capture.get());
    if (watcher) {
      enumerator->UnregisterEndpointNotificationCallback(watcher);
      watcher->Release();
    }
    if (client) client->Stop();
  }

  Result<void> set_up(Com<IMMDeviceEnumerator>& enumerator, Com<IAudioClient>& client,
                      Com<IAudioCaptureClient>& capture, EndpointWatcher*& watcher) {
    auto reached = device_enumerator();
    if (!reached) return failure(reached.error());
    enumerator = std::move(*reached);
    Com<IMMDevice> device;
    HRESULT hr = enumerator->GetDevice(id_.c_str(), device.put());
    if (FAILED(hr)) return audio_error("cannot find the capture device", hr);
    hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
    if (FAILED(hr)) return audio_error("cannot open the capture device", hr);

    CoTaskMem<WAVEFORMATEX> mix;
    hr = client->GetMixFormat(&mix.p);
    if (FAILED(hr)) return audio_error("cannot read the capture device's format", hr);
    const StreamFormat wanted = stream_format(*mix.p, config_);
    auto format = windows::capture_format(*wanted.get());
    if (!format) return failure(format.error());
    format_ = *format;

    hr = client->Initialize(
        AUDCLNT_SHAREMODE_SHARED,
        AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST | wanted.flags,
        kBufferDuration, 0, wanted.get(), nullptr);
    if (FAILED(hr)) return audio_error("cannot set up the capture stream", hr);
    hr = client->SetEventHandle(data_.get());
    if (FAILED(hr)) return audio_error("cannot set up the capture stream", hr);
    hr = client->GetService(__uuidof(IAudioCaptureClient), capture.put_void());
    if (FAILED(hr)) return audio_error("cannot set up the capture stream", hr);

    watcher = new EndpointWatcher(id_, default_changed_.get(), device_changed_.get());
    hr = enumerator->RegisterEndpointNotificationCallback(watcher);
    if (FAILED(hr)) {
      watcher->Release();
      watcher = nullptr;
      return audio_error("cannot watch the capture devices", hr);
    }
    // The default may have moved between the device lookup and now.
    SetEvent(default_changed_.get());
    return {};
  }

  // Waits for the owner's play and the engine's blocks until stopped.
  void serve(IMMDeviceEnumerator& enumerator, IAudioClient& client, IAudioCaptureClient& capture) {
    const HANDLE events[] = {stop_.get(), play_.get(), data_.get(), device_changed_.get(),
                             default_changed_.get()};
    bool playing = false;
    ULONGLONG next_probe = 0;
    for (;;) {
      DWORD wait = INFINITE;
      if (playing && !lost_) {
        const ULONGLONG now = GetTickCount64();
        if (now >= next_probe) {
          UINT32 padding = 0;
          if (const HRESULT hr = client.GetCurrentPadding(&padding); FAILED(hr)) lose(hr);
          next_probe = now + kHealthProbeMs;
        }
        wait = static_cast<DWORD>(next_probe - now);
      }
      const DWORD which =
          WaitForMultipleObjects(static_cast<DWORD>(std::size(events)), events, FALSE, wait);
      if (which == WAIT_OBJECT_0) return;
      if (which == WAIT_OBJECT_0 + 1) {
        HRESULT hr = playing ? S_OK : client.Start();
        playing = playing || SUCCEEDED(hr);
        next_probe = GetTickCount64() + kHealthProbeMs;
        answer(check(hr, "cannot start the capture stream"));
      } else if (which == WAIT_OBJECT_0 + 2) {
        if (playing && !lost_) drain(capture);
      } else if (which == WAIT_OBJECT_0 + 3) {
        if (!still_active(enumerator)) lose(AUDCLNT_E_DEVICE_INVALIDATED);
      } else if (which == WAIT_OBJECT_0 + 4) {
        if (lost_ || !callbacks_.on_default_changed) continue;
        auto current = default_endpoint_id(enumerator);
        if (current && *current != id_) callbacks_.on_default_changed();
      } else if (which != WAIT_TIMEOUT) {
        // Nothing can be waited for any more: the stream ends here, and a
        // later play hears that the thread has.
        lose(HRESULT_FROM_WIN32(GetLastError()));
        return;
      }
    }
  }

  // Whether our endpoint is still there and enabled; a change may also be
  // its coming back.
  bool still_active(IMMDeviceEnumerator& enumerator) {
    Com<IMMDevice> device;
    DWORD state = 0;
    return SUCCEEDED(enumerator.GetDevice(id_.c_str(), device.put())) &&
           SUCCEEDED(device->GetState(&state)) && state == DEVICE_STATE_ACTIVE;
  }

  // Hands every packet the engine holds to the callback.
  void drain(IAudioCaptureClient& capture) {
    for (;;) {
      UINT32 frames_in_next = 0;
      HRESULT hr = capture.GetNextPacketSize(&frames_in_next);
      if (FAILED(hr)) return lose(hr);
      if (frames_in_next == 0) return;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      hr = capture.GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (hr == AUDCLNT_S_BUFFER_EMPTY) return;
      if (FAILED(hr)) return lose(hr);
      deliver(data, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
      hr = capture.ReleaseBuffer(frames);
      if (FAILED(hr)) return lose(hr);
    }
  }

  void deliver(const BYTE* data, UINT32 frames, bool silent) {
    const size_t count = size_t(frames) * format_.channels;
    if (count == 0) return;
    block_.resize(count);
    if (silent)
      std::fill(block_.begin(), block_.end(), 0.0f);
    else
      windows::convert_to_float(format_, reinterpret_cast<const std::byte*>(data), frames, block_);
    callbacks_.on_block(std::span<const float>(block_));
  }

  // The stream is over: one report, then nothing more.
  void lose(HRESULT hr) {
    if (lost_) return;
    lost_ = true;
    if (callbacks_.on_error)
      callbacks_.on_error(audio_error("the capture stream stopped", hr).value());
  }

  const std::wstring id_;
  const InputConfig config_;
  StreamCallbacks callbacks_;
  // Manual reset only for stop, which must stay seen.
  Handle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Handle play_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Handle data_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Handle default_changed_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Handle device_changed_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<Result<void>> answer_;
  bool finished_ = false;

  // Capture-thread state.
  CaptureFormat format_;
  std::vector<float> block_;
  bool lost_ = false;
};

class WasapiInputDevice final : public InputDevice {
 public:
  WasapiInputDevice(std::wstring id, std::string name, InputConfig config)
      : id_(std::move(id)), name_(std::move(name)), config_(config) {}

  std::string name() const override { return name_; }

  Result<InputConfig> default_input_config() override { return config_; }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          StreamCallbacks callbacks) override {
    if (config.channels == 0 || config.sample_rate == 0)
      return failure("unsupported stream format");
    auto stream = std::make_unique<WasapiInputStream>(id_, config, std::move(callbacks));
    if (auto opened = stream->open(); !opened) return failure(opened.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  const std::wstring id_;
  const std::string name_;
  const InputConfig config_;
};

}  // namespace

namespace {

// The device object for an endpoint: its id, name and mix format.
Result<std::unique_ptr<InputDevice>> device_from(IMMDevice& device) {
  auto id = endpoint_id(device);
  if (!id) return failure(id.error());
  Com<IAudioClient> client;
  HRESULT hr = device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
  if (FAILED(hr)) return audio_error("cannot open the capture device", hr);
  CoTaskMem<WAVEFORMATEX> mix;
  hr = client->GetMixFormat(&mix.p);
  if (FAILED(hr)) return audio_error("cannot read the capture device's format", hr);
  return std::unique_ptr<InputDevice>(std::make_unique<WasapiInputDevice>(
      *id, friendly_name(device, *id),
      InputConfig{static_cast<uint32_t>(mix.p->nSamplesPerSec), mix.p->nChannels}));
}

}  // namespace

Result<std::unique_ptr<InputDevice>> default_input_device() {
  ComApartment apartment;
  if (FAILED(apartment.status())) return audio_error("cannot initialise COM", apartment.status());
  auto enumerator = device_enumerator();
  if (!enumerator) return failure(enumerator.error());

  Com<IMMDevice> device;
  HRESULT hr = (*enumerator)->GetDefaultAudioEndpoint(eCapture, eConsole, device.put());
  if (hr == E_NOTFOUND) return std::unique_ptr<InputDevice>();
  if (FAILED(hr)) return audio_error("cannot find the default capture device", hr);
  return device_from(*device.get());
}

Result<std::unique_ptr<InputDevice>> named_input_device(const std::string& id) {
  if (id.empty()) return std::unique_ptr<InputDevice>();
  auto wide_id = windows::to_utf16(id);
  if (!wide_id) return std::unique_ptr<InputDevice>();
  ComApartment apartment;
  if (FAILED(apartment.status())) return audio_error("cannot initialise COM", apartment.status());
  auto enumerator = device_enumerator();
  if (!enumerator) return failure(enumerator.error());

  Com<IMMDevice> device;
  HRESULT hr = (*enumerator)->GetDevice(wide_id->c_str(), device.put());
  if (hr == E_NOTFOUND || hr == E_INVALIDARG) return std::unique_ptr<InputDevice>();
  if (FAILED(hr)) return audio_error("cannot find the capture device", hr);
  // An unplugged or disabled endpoint keeps its id; only an active one
  // records, and only a capture endpoint is a microphone.
  DWORD state = 0;
  if (FAILED(device->GetState(&state)) || state != DEVICE_STATE_ACTIVE)
    return std::unique_ptr<InputDevice>();
  Com<IMMEndpoint> endpoint;
  EDataFlow flow = eRender;
  if (FAILED(device->QueryInterface(__uuidof(IMMEndpoint), endpoint.put_void())) ||
      FAILED(endpoint->GetDataFlow(&flow)) || flow != eCapture)
    return std::unique_ptr<InputDevice>();
  return device_from(*device.get());
}

Result<std::vector<InputDeviceInfo>> list_input_devices() {
  ComApartment apartment;
  if (FAILED(apartment.status())) return audio_error("cannot initialise COM", apartment.status());
  auto enumerator = device_enumerator();
  if (!enumerator) return failure(enumerator.error());

  Com<IMMDeviceCollection> collection;
  HRESULT hr = (*enumerator)->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.put());
  if (FAILED(hr)) return audio_error("cannot list the capture devices", hr);
  UINT count = 0;
  hr = collection->GetCount(&count);
  if (FAILED(hr)) return audio_error("cannot list the capture devices", hr);
  std::vector<InputDeviceInfo> devices;
  for (UINT i = 0; i < count; ++i) {
    Com<IMMDevice> device;
    if (FAILED(collection->Item(i, device.put()))) continue;
    auto id = endpoint_id(*device.get());
    if (!id) continue;
    auto utf8_id = windows::to_utf8(*id);
    if (!utf8_id) continue;
    devices.push_back({std::move(*utf8_id), friendly_name(*device.get(), *id)});
  }
  return devices;
}

}  // namespace voxtari::platform
