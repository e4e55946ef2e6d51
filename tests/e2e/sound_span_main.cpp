// Where the sound of a raw clip lies, as the program's trimming would see it:
//   voxtari_e2e_sound_span FILE CHANNELS
// FILE holds interleaved signed 16-bit little-endian samples. Prints
// "frames=N first=F last=L" (frame indices; -1 when the clip is silent).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "sound_span.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: voxtari_e2e_sound_span FILE CHANNELS\n";
    return 2;
  }
  const int channels = std::atoi(argv[2]);
  std::ifstream in(argv[1], std::ios::binary);
  if (!in || channels <= 0) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  const auto span = voxtari::e2e::find_sound(samples, channels);
  std::cout << "frames=" << samples.size() / channels << " first=" << span.first
            << " last=" << span.last << "\n";
  return 0;
}
