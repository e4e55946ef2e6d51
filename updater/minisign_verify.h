#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "updater/semver.h"

namespace voxtari::updater {

// A minisign public key: an Ed25519 key and the 8-byte id that signatures
// made with it carry.
struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Reads the Base64 text of a minisign public-key file (its comment line and
// its key line). Errors begin "Signature decoding error: ".
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_file);

// Checks that `signature_base64` is the Base64 text of a minisign signature
// file made with `key`: its four lines, the lengths of its two signatures,
// its algorithm and its key id; the signatures themselves are not checked.
// Lets a caller refuse a malformed signature before it reads a large file.
// Errors as verify_minisign's.
//
// Thread safety: any thread.
Result<void> check_minisign_signature_form(const MinisignPublicKey& key,
                                           std::string_view signature_base64);

// Checks `signature_base64`, the Base64 text of a minisign signature file,
// over `data`: prehashed ("ED", BLAKE2b-512) and legacy ("Ed") signatures,
// the key id, then the global signature over the signature and the trusted
// comment. Gives back the verified trusted comment. Errors begin
// "Signature decoding error: " (the text is not a signature file) or
// "Verify signature error: " (it does not match).
//
// Thread safety: any thread.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_base64,
                                    std::span<const std::byte> data);

// The same over the contents of `file`, read in pieces (a prehashed
// signature never needs the file whole in memory). The check is of the bytes
// read here: whoever wants them unchanged afterwards must keep the file where
// nobody else can write.
//
// Thread safety: any thread.
Result<std::string> verify_minisign_file(const MinisignPublicKey& key,
                                         std::string_view signature_base64,
                                         const std::filesystem::path& file);

// Hands over the next bytes of what is verified into the span it is given:
// how many, 0 at the end.
using MinisignReader = std::function<Result<size_t>(std::span<std::byte>)>;

// The same over the bytes that `read` hands over, for a file held open by
// whoever checks it: the check is of exactly the bytes that file held.
//
// Thread safety: any thread.
Result<std::string> verify_minisign_read(const MinisignPublicKey& key,
                                         std::string_view signature_base64,
                                         const MinisignReader& read);

// The value of the first "version:" field of a trusted comment, whose fields
// are separated by tabs or blanks ("timestamp:…\tfile:…\tversion:1.5.4").
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The manifest is not signed, so an old, validly signed release could be
// offered under a newer number; a trusted comment that names a version must
// name the manifest's. Errors begin "Verify signature error: ".
Result<void> check_signed_version(std::string_view trusted_comment, const SemVer& offered);

}  // namespace voxtari::updater
