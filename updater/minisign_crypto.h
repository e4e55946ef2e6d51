#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The few primitives that minisign signatures and the updater's folders
// need, from whichever cryptography library this system's build links
// (libsodium on Linux, libgcrypt on Windows). Everything that reads key and
// signature files stays in the portable code above this.
namespace voxtari::updater::crypto {

constexpr size_t kEd25519SignatureBytes = 64;
constexpr size_t kEd25519KeyBytes = 32;
constexpr size_t kBlake2b512Bytes = 64;

// Starts the library once per process; false when it cannot.
//
// Thread safety: any thread.
bool start();

// Standard Base64 with its padding; the characters in `ignore` may appear
// anywhere and are skipped. Nothing is given back for text that is not
// exactly that (a stray character, missing padding, stray bits).
//
// Thread safety: any thread.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text, std::string_view ignore);

// Whether `signature` is a valid Ed25519 signature of `message` by `key`.
//
// Thread safety: any thread, after start().
bool ed25519_verify(std::span<const uint8_t, kEd25519SignatureBytes> signature,
                    std::span<const uint8_t> message,
                    std::span<const uint8_t, kEd25519KeyBytes> key);

// Unkeyed BLAKE2b with a 64-byte digest, fed in pieces.
//
// Thread safety: one object per thread, after start().
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;

  void update(std::span<const uint8_t> bytes);
  std::array<uint8_t, kBlake2b512Bytes> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fills `out` from the system's cryptographic random source.
//
// Thread safety: any thread, after start().
void random_bytes(std::span<uint8_t> out);

}  // namespace voxtari::updater::crypto
