#include <gcrypt.h>

#include <algorithm>

#include "hub/sha256.h"

namespace voxtari::hub {
namespace {

// libgcrypt must be told once, before any other call, that the program is
// done configuring it; the updater may have done so already.
bool start_gcrypt() {
  static const bool started = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return started;
}

}  // namespace

struct Sha256::State {
  gcry_md_hd_t hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!start_gcrypt() || gcry_md_open(&state_->hash, GCRY_MD_SHA256, 0) != 0)
    state_->hash = nullptr;
}

Sha256::~Sha256() {
  gcry_md_close(state_->hash);
}

void Sha256::update(std::string_view bytes) {
  if (state_->hash != nullptr) gcry_md_write(state_->hash, bytes.data(), bytes.size());
}

// A hash that could not be opened gives zeros, which no file's digest is.
std::string Sha256::hex() {
  std::array<uint8_t, 32> digest{};
  if (state_->hash != nullptr) {
    const unsigned char* value = gcry_md_read(state_->hash, GCRY_MD_SHA256);
    if (value != nullptr) std::copy(value, value + digest.size(), digest.begin());
  }
  return to_hex(digest);
}

}  // namespace voxtari::hub
