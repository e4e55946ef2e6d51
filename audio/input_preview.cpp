#include "audio/input_preview.h"

#include <algorithm>
#include <cmath>

namespace voxtari::audio {

void InputPreview::note_block(std::span<const float> interleaved) {
  if (!shown()) return;
  float loudest = 0.0f;
  // NaN compares false and so never raises the level.
  for (float sample : interleaved) loudest = std::max(loudest, std::fabs(sample));
  level_.note(static_cast<int>(std::min(loudest, 1.0f) * 32767.0f));
}

}  // namespace voxtari::audio
