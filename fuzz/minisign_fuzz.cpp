// The minisign readers. The whole input is tried as the Base64 text of a
// public-key file and of a signature file. Then it becomes the parts of a
// signature this target makes itself with a key of its own (first byte: the
// algorithm; first line: the trusted comment; the rest: the signed bytes):
// that signature must verify and give back its comment, and must fail once
// the bytes or the key id differ. The first 40 bytes, as a key, must read
// back from a public-key file.

#include <sodium.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "updater/minisign_verify.h"

namespace {

using namespace voxtari;

struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::array<uint8_t, 8> id{0x5e, 0x1f, 0x0a, 0x77, 0x31, 0xc4, 0x02, 0x9b};
};

const KeyPair& key_pair() {
  static const KeyPair pair = [] {
    fuzz::expect(sodium_init() >= 0, "the cryptography library starts");
    KeyPair made;
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(made.public_key.data(), made.secret_key.data(), seed.data());
    return made;
  }();
  return pair;
}

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string sign(std::string_view message) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       key_pair().secret_key.data());
  return signature;
}

// The Base64 text of a minisign signature file over `data`.
std::string signature_file(std::string_view data, std::string_view comment, bool prehashed,
                           std::span<const uint8_t, 8> key_id) {
  std::string signed_bytes(data);
  if (prehashed) {
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    signed_bytes = digest;
  }
  const std::string signature = sign(signed_bytes);
  const std::string blob = std::string(prehashed ? "ED" : "Ed") +
                           std::string(reinterpret_cast<const char*>(key_id.data()), 8) + signature;
  const std::string global = sign(signature + std::string(comment));
  return base64("untrusted comment: signature from a fuzz target\n" + base64(blob) +
                "\ntrusted comment: " + std::string(comment) + "\n" + base64(global) + "\n");
}

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view whole = fuzz::as_text(data, size);
  updater::MinisignPublicKey key;
  key.key_id = key_pair().id;
  std::memcpy(key.key.data(), key_pair().public_key.data(), key.key.size());

  // Only a crash matters here, not what they decide.
  (void)updater::decode_minisign_public_key(whole);
  (void)updater::verify_minisign(key, whole, bytes_of("payload"));

  std::string_view rest = whole;
  const bool prehashed = (fuzz::take_byte(rest) & 1) == 0;
  std::string_view comment = fuzz::take_line(rest);
  while (comment.ends_with('\r')) comment.remove_suffix(1);
  const std::string_view payload = rest;

  const auto good = updater::verify_minisign(
      key, signature_file(payload, comment, prehashed, key.key_id), bytes_of(payload));
  fuzz::expect(good && *good == comment, "a signature made with the key verifies");

  const std::string changed = std::string(payload) + "!";
  const auto bad = updater::verify_minisign(
      key, signature_file(payload, comment, prehashed, key.key_id), bytes_of(changed));
  fuzz::expect(!bad && bad.error().starts_with("Verify signature error: "),
               "other bytes do not verify");
  std::array<uint8_t, 8> other_id = key.key_id;
  other_id[0] ^= 1;
  const auto stranger = updater::verify_minisign(
      key, signature_file(payload, comment, prehashed, other_id), bytes_of(payload));
  fuzz::expect(!stranger && stranger.error().starts_with("Verify signature error: "),
               "another key's signature does not verify");

  const updater::SemVer offered{1, 5, 4, {}, {}};
  const auto named = updater::signed_version(comment);
  fuzz::expect(
      updater::check_signed_version(comment, offered).has_value() == (!named || *named == "1.5.4"),
      "a signed version must be the offered one to the letter");

  std::array<uint8_t, 40> raw{};
  std::memcpy(raw.data(), data, std::min(size, raw.size()));
  const std::string key_blob =
      "Ed" + std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
  const auto read_key = updater::decode_minisign_public_key(
      base64("untrusted comment: minisign public key\n" + base64(key_blob) + "\n"));
  fuzz::expect(read_key && std::memcmp(read_key->key_id.data(), raw.data(), 8) == 0 &&
                   std::memcmp(read_key->key.data(), raw.data() + 8, 32) == 0,
               "a public-key file reads back");
  return 0;
}
