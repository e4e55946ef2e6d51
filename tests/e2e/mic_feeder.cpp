// Feeds the test desktop's virtual microphone at real time:
//   voxtari_e2e_mic_feeder PIPE RATE CHANNELS
// The pipe source has no clock of its own, so this writes 10 ms of audio
// every 10 ms of wall time: silence, or the clips asked for on standard
// input, one line "play FILE" each (raw interleaved s16le at RATE and
// CHANNELS), played in order. Prints "playing FILE T" and "played FILE T"
// (T: seconds since the epoch, microseconds) as each clip begins and ends.
// Ends at the end of standard input.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string wall_time() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micros / 1000000),
                static_cast<long long>(micros % 1000000));
  return text;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

struct Clip {
  std::string name;
  std::vector<char> bytes;
  size_t offset = 0;
  bool announced = false;
};

// Reads whatever whole lines standard input has ready; false at its end.
bool read_commands(std::string& pending, std::deque<Clip>& queue, size_t frame_bytes) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (poll(&input, 1, 0) > 0) {
    char buffer[512];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      if (!line.starts_with("play ")) {
        std::cerr << "mic feeder: unknown command: " << line << "\n";
        continue;
      }
      Clip clip{line.substr(5), {}, 0, false};
      std::ifstream file(clip.name, std::ios::binary);
      if (!file) {
        std::cerr << "mic feeder: cannot read " << clip.name << "\n";
        continue;
      }
      clip.bytes.assign(std::istreambuf_iterator<char>(file), {});
      // PulseAudio aborts on a partial frame.
      clip.bytes.resize(clip.bytes.size() / frame_bytes * frame_bytes);
      queue.push_back(std::move(clip));
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: voxtari_e2e_mic_feeder PIPE RATE CHANNELS\n";
    return 2;
  }
  const long rate = std::atol(argv[2]);
  const long channels = std::atol(argv[3]);
  if (rate <= 0 || channels <= 0) {
    std::cerr << "mic feeder: bad rate or channel count\n";
    return 2;
  }
  const int pipe = open(argv[1], O_WRONLY | O_CLOEXEC);
  if (pipe < 0) {
    std::cerr << "mic feeder: cannot open " << argv[1] << ": " << std::strerror(errno) << "\n";
    return 1;
  }

  const size_t frame_bytes = static_cast<size_t>(channels) * 2;
  const size_t chunk_bytes = static_cast<size_t>(rate / 100) * frame_bytes;
  const std::vector<char> silence(chunk_bytes, 0);
  constexpr auto kTick = std::chrono::milliseconds(10);

  std::deque<Clip> queue;
  std::string pending;
  auto deadline = Clock::now();
  while (read_commands(pending, queue, frame_bytes)) {
    std::vector<char> chunk(silence);
    size_t filled = 0;
    while (filled < chunk_bytes && !queue.empty()) {
      Clip& clip = queue.front();
      if (!clip.announced) {
        std::cout << "playing " << clip.name << " " << wall_time() << std::endl;
        clip.announced = true;
      }
      const size_t take = std::min(chunk_bytes - filled, clip.bytes.size() - clip.offset);
      std::memcpy(chunk.data() + filled, clip.bytes.data() + clip.offset, take);
      filled += take;
      clip.offset += take;
      if (clip.offset == clip.bytes.size()) {
        std::cout << "played " << clip.name << " " << wall_time() << std::endl;
        queue.pop_front();
      }
    }
    if (!write_all(pipe, chunk.data(), chunk.size())) {
      std::cerr << "mic feeder: write failed: " << std::strerror(errno) << "\n";
      return 1;
    }
    deadline += kTick;
    const auto now = Clock::now();
    // After a stall (nobody recording fills the pipe) go on from now rather
    // than catching up with a burst.
    if (now - deadline > std::chrono::milliseconds(100)) deadline = now;
    std::this_thread::sleep_until(deadline);
  }
  return 0;
}
