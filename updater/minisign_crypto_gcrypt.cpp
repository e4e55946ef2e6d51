#include <gcrypt.h>

#include <mutex>
#include <string>

#include "updater/minisign_crypto.h"

namespace voxtari::updater::crypto {
namespace {

// The value of a Base64 character, or -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The order L of Ed25519's group, little-endian.
constexpr std::array<uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Whether a signature's S (its second half, little-endian) is below L.
// libgcrypt accepts S + L as well, another encoding of the same signature;
// libsodium refuses it, and so must this build.
bool is_canonical_scalar(std::span<const uint8_t, 32> s) {
  for (size_t i = s.size(); i-- > 0;)
    if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
  return false;  // S == L
}

// A libgcrypt S-expression, released with its owner.
struct Sexp {
  gcry_sexp_t value = nullptr;
  ~Sexp() { gcry_sexp_release(value); }
};

}  // namespace

struct Blake2b512::State {
  gcry_md_hd_t hash = nullptr;
};

bool start() {
  // libgcrypt must be told once, before any other call, that the program is
  // done configuring it; a key that is only public needs no secure memory.
  static const bool started = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return started;
}

// libgcrypt has no Base64 of its own; this keeps the rules libsodium applies
// on Linux, so that both builds accept exactly the same texts.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text, std::string_view ignore) {
  const auto ignored = [ignore](char c) { return ignore.find(c) != std::string_view::npos; };
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int bit_count = 0;
  size_t characters = 0;
  size_t at = 0;
  for (; at < text.size(); ++at) {
    const int value = base64_value(text[at]);
    if (value < 0) {
      if (ignored(text[at])) continue;
      break;
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    ++characters;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  // A lone character in the last group, or bits left over that are not zero.
  if (characters % 4 == 1 || bits != 0) return std::nullopt;
  size_t padding = static_cast<size_t>(bit_count) / 2;
  for (; padding > 0 && at < text.size(); ++at) {
    if (text[at] == '=')
      --padding;
    else if (!ignored(text[at]))
      return std::nullopt;
  }
  if (padding > 0) return std::nullopt;
  for (; at < text.size(); ++at)
    if (!ignored(text[at])) return std::nullopt;
  return bytes;
}

bool ed25519_verify(std::span<const uint8_t, kEd25519SignatureBytes> signature,
                    std::span<const uint8_t> message,
                    std::span<const uint8_t, kEd25519KeyBytes> key) {
  if (!is_canonical_scalar(signature.subspan<32, 32>())) return false;
  Sexp public_key, signed_value, data;
  if (gcry_sexp_build(&public_key.value, nullptr,
                      "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0)
    return false;
  if (gcry_sexp_build(&signed_value.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32,
                      signature.data(), 32, signature.data() + 32) != 0)
    return false;
  // An empty message still needs a value in the S-expression; a zero-length
  // %b gives one.
  static const uint8_t kNothing = 0;
  if (gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()),
                      message.empty() ? &kNothing : message.data()) != 0)
    return false;
  return gcry_pk_verify(signed_value.value, data.value, public_key.value) == 0;
}

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  if (gcry_md_open(&state_->hash, GCRY_MD_BLAKE2B_512, 0) != 0) state_->hash = nullptr;
}

Blake2b512::~Blake2b512() {
  gcry_md_close(state_->hash);
}

void Blake2b512::update(std::span<const uint8_t> bytes) {
  if (state_->hash != nullptr) gcry_md_write(state_->hash, bytes.data(), bytes.size());
}

// A hash that could not be opened gives zeros, which no signature matches.
std::array<uint8_t, kBlake2b512Bytes> Blake2b512::finish() {
  std::array<uint8_t, kBlake2b512Bytes> digest{};
  if (state_->hash == nullptr) return digest;
  const unsigned char* value = gcry_md_read(state_->hash, GCRY_MD_BLAKE2B_512);
  if (value != nullptr) std::copy(value, value + digest.size(), digest.begin());
  return digest;
}

void random_bytes(std::span<uint8_t> out) {
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

}  // namespace voxtari::updater::crypto
