#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// SHA-256 from whichever cryptography library this system's build links
// (libsodium on Linux, libgcrypt on Windows), behind one small type.
namespace voxtari::hub {

// Fed in pieces; `hex()` ends it.
//
// Thread safety: one object per thread.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest as 64 lower-case hex digits; the object is spent after it.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 32 bytes as 64 lower-case hex digits.
//
// Thread safety: pure.
std::string to_hex(const std::array<uint8_t, 32>& digest);

}  // namespace voxtari::hub
