// The band-limited resampler on Windows: Media Foundation's audio resampler
// transform, fed the whole recording in blocks and drained at the end.
#include <windows.h>
// After windows.h, which they need.
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wmcodecdsp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/audio_resampler.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {
namespace {

// Owns one COM reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Hands out the address without releasing what is held, so it may only be used while the pointer
  // is still empty; otherwise the old reference would leak.
  T** put() { return &p_; }
  void** put_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

tl::unexpected<std::string> failed(std::string_view what, HRESULT hr) {
  return windows::hresult_error("resampling failed: " + std::string(what), hr);
}

// COM and Media Foundation for the length of one call, on the calling
// thread; a thread that already entered another apartment keeps it.
class MediaFoundationScope {
 public:
  // Every successful CoInitializeEx, S_FALSE for a repeated entry included, must be paired with
  // one CoUninitialize. When the thread is already in another kind of apartment the call fails,
  // and the destructor must then not leave an apartment it never entered.
  MediaFoundationScope() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    com_entered_ = SUCCEEDED(com);
    started_ = MFStartup(MF_VERSION, MFSTARTUP_LITE);
  }
  // Undoes the constructor in reverse order, and only the steps that succeeded.
  ~MediaFoundationScope() {
    if (SUCCEEDED(started_)) MFShutdown();
    if (com_entered_) CoUninitialize();
  }
  MediaFoundationScope(const MediaFoundationScope&) = delete;
  MediaFoundationScope& operator=(const MediaFoundationScope&) = delete;
  HRESULT started() const { return started_; }

 private:
  bool com_entered_ = false;
  HRESULT started_ = E_FAIL;
};

// Describes 16-bit mono PCM. The sizes must agree with each other: one channel of 16 bits makes a
// 2-byte block, so 16000 samples a second make 32000 bytes a second. The first failing call stops
// the chain and its code is returned.
HRESULT pcm16_mono_type(uint32_t rate, ComPtr<IMFMediaType>& type) {
  HRESULT hr = MFCreateMediaType(type.put());
  if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 1);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 2);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * 2);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
  return hr;
}

// The sample takes its own reference to the buffer, so the caller's two pointers can be released
// independently. A new buffer has a current length of zero, which whoever fills it must set.
HRESULT make_sample(size_t bytes, ComPtr<IMFSample>& sample, ComPtr<IMFMediaBuffer>& buffer) {
  HRESULT hr = MFCreateMemoryBuffer(static_cast<DWORD>(bytes), buffer.put());
  if (SUCCEEDED(hr)) hr = MFCreateSample(sample.put());
  if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.get());
  return hr;
}

HRESULT feed(IMFTransform* transform, std::span<const int16_t> block) {
  ComPtr<IMFSample> sample;
  ComPtr<IMFMediaBuffer> buffer;
  const size_t bytes = block.size() * sizeof(int16_t);
  HRESULT hr = make_sample(bytes, sample, buffer);
  BYTE* data = nullptr;
  if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
  if (SUCCEEDED(hr)) {
    std::memcpy(data, block.data(), bytes);
    buffer->Unlock();
    // Without this the transform would see an empty buffer, since copying bytes in does not change
    // the recorded length.
    hr = buffer->SetCurrentLength(static_cast<DWORD>(bytes));
  }
  if (SUCCEEDED(hr)) hr = transform->ProcessInput(0, sample.get(), 0);
  return hr;
}

// Takes every sample the transform has ready.
HRESULT drain(IMFTransform* transform, std::vector<int16_t>& out) {
  // Room for 32768 samples per pass; longer output is collected over several passes of the loop.
  constexpr size_t kOutputBytes = size_t{64} << 10;
  for (;;) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = make_sample(kOutputBytes, sample, buffer);
    if (FAILED(hr)) return hr;
    MFT_OUTPUT_DATA_BUFFER output{};
    output.pSample = sample.get();
    DWORD status = 0;
    hr = transform->ProcessOutput(0, 1, &output, &status);
    // Events belong to the caller even when the call fails, so they are released before the result
    // is looked at.
    if (output.pEvents) output.pEvents->Release();
    // The normal way out: the transform has nothing more to give for now.
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    DWORD length = 0;
    hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) return hr;
    const auto* samples = reinterpret_cast<const int16_t*>(data);
    // `length` counts bytes, hence the division: 4096 bytes are 2048 samples.
    out.insert(out.end(), samples, samples + length / sizeof(int16_t));
    buffer->Unlock();
  }
}

}  // namespace

Result<std::vector<int16_t>> resample_band_limited(std::span<const int16_t> samples,
                                                   uint32_t from_rate, uint32_t to_rate) {
  const uint64_t n = samples.size();
  // The output length rounded to the nearest sample, in 64 bits so that the product has room. From
  // 48000 to 16000, 1000 samples give 333 and 1001 give 334. `from_rate` must not be zero.
  const size_t expected = static_cast<size_t>((n * to_rate + from_rate / 2) / from_rate);
  // Either condition means a length of zero, so an empty result is returned without starting Media
  // Foundation.
  if (samples.empty() || expected == 0) return std::vector<int16_t>(expected);

  // Declared before the COM pointers so that it is destroyed after them: their references must be
  // gone before Media Foundation and COM shut down, on the early returns too.
  MediaFoundationScope scope;
  if (FAILED(scope.started())) return failed("MFStartup", scope.started());
  ComPtr<IMFTransform> transform;
  HRESULT hr = CoCreateInstance(CLSID_CResamplerMediaObject, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IMFTransform, transform.put_void());
  if (FAILED(hr)) return failed("the audio resampler is not available", hr);
  ComPtr<IMFMediaType> input;
  ComPtr<IMFMediaType> output;
  hr = pcm16_mono_type(from_rate, input);
  if (SUCCEEDED(hr)) hr = pcm16_mono_type(to_rate, output);
  if (SUCCEEDED(hr)) hr = transform->SetInputType(0, input.get(), 0);
  if (FAILED(hr)) return failed("input format", hr);
  hr = transform->SetOutputType(0, output.get(), 0);
  if (FAILED(hr)) return failed("output format", hr);
  hr = transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  if (FAILED(hr)) return failed("starting the stream", hr);

  std::vector<int16_t> out;
  // The slack lets the transform deliver somewhat more than the computed length without a
  // reallocation.
  out.reserve(expected + 1024);
  const size_t block = from_rate;  // a second at a time
  for (size_t first = 0; first < samples.size(); first += block) {
    hr = feed(transform.get(), samples.subspan(first, std::min(block, samples.size() - first)));
    // Output is taken after each block because a transform may refuse further input while it still
    // has output waiting.
    if (SUCCEEDED(hr)) hr = drain(transform.get(), out);
    if (FAILED(hr)) return failed("converting", hr);
  }
  hr = transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
  // The filter holds back some samples until it learns that no input follows; this message
  // releases that tail, which the last drain collects.
  if (SUCCEEDED(hr)) hr = transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
  if (SUCCEEDED(hr)) hr = drain(transform.get(), out);
  if (FAILED(hr)) return failed("draining", hr);
  // The transform's own count may differ slightly from the computed one: extra samples are cut off
  // and missing ones filled with silence, so the length depends only on the input length and the
  // two rates.
  out.resize(expected, int16_t{0});
  return out;
}

}  // namespace voxtari::platform
