/*
 * Implements the updater's cryptographic primitives as thin calls into libsodium, turning its
 * zero-for-success results into bools and optionals. start() has to succeed before signatures are
 * checked, hashes are made or random bytes are drawn.
 */
#include <sodium.h>

#include "updater/minisign_crypto.h"

namespace voxtari::updater::crypto {

static_assert(kEd25519SignatureBytes == crypto_sign_BYTES);
static_assert(kEd25519KeyBytes == crypto_sign_PUBLICKEYBYTES);
static_assert(kBlake2b512Bytes == crypto_generichash_BYTES_MAX);

struct Blake2b512::State {
  crypto_generichash_state hash;
};

bool start() {
  // sodium_init() gives 0 the first time, 1 when the library is already running and -1 on failure,
  // so repeated calls still report true.
  return sodium_init() >= 0;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text, std::string_view ignore) {
  // Four characters carry three bytes, and the extra three cover an unfinished group: 7 characters
  // get room for 6 bytes.
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
  const std::string ignored(ignore);  // sodium wants it zero-terminated
  size_t length = 0;
  const char* end = nullptr;
  // When given an end pointer, sodium reports success even if it stopped early, so comparing `end`
  // with the text's end is what refuses trailing characters.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(),
                        ignored.empty() ? nullptr : ignored.c_str(), &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

bool ed25519_verify(std::span<const uint8_t, kEd25519SignatureBytes> signature,
                    std::span<const uint8_t> message,
                    std::span<const uint8_t, kEd25519KeyBytes> key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  crypto_generichash_init(&state_->hash, nullptr, 0, kBlake2b512Bytes);
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::span<const uint8_t> bytes) {
  crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

std::array<uint8_t, kBlake2b512Bytes> Blake2b512::finish() {
  std::array<uint8_t, kBlake2b512Bytes> digest{};
  // This ends the hash state, so finish() comes once, after the last update().
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return digest;
}

void random_bytes(std::span<uint8_t> out) {
  randombytes_buf(out.data(), out.size());
}

}  // namespace voxtari::updater::crypto
