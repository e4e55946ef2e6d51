#include <sodium.h>

#include "hub/sha256.h"

namespace voxtari::hub {

struct Sha256::State {
  crypto_hash_sha256_state hash;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // SHA-256 alone needs none of what sodium_init sets up, but the library
  // asks for it before any other call.
  static const bool started = sodium_init() >= 0;
  (void)started;
  crypto_hash_sha256_init(&state_->hash);
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  crypto_hash_sha256_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

std::string Sha256::hex() {
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state_->hash, digest.data());
  return to_hex(digest);
}

}  // namespace voxtari::hub
