/*
 * Checks minisign signatures and reads the keys they are checked against. The verify functions
 * first take the signature text apart with read_signature, which also matches its key id, then
 * form the message it covers (the BLAKE2b-512 hash or the plain bytes) and hand both to
 * check_signed. verify_minisign_file is a reader around verify_minisign_read, while
 * verify_minisign works on bytes already in memory. The trusted comment comes back only after both
 * signatures have matched, so check_signed_version should be given that returned text.
 */
#include "updater/minisign_verify.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "updater/minisign_crypto.h"
#include "updater/path_text.h"

namespace voxtari::updater {
namespace {

constexpr size_t kSignatureLength = crypto::kEd25519SignatureBytes;  // 64

tl::unexpected<std::string> decoding_error(std::string_view text) {
  return failure("Signature decoding error: " + std::string(text));
}

tl::unexpected<std::string> verify_error(std::string_view text) {
  return failure("Verify signature error: " + std::string(text));
}

// Base64 in the standard alphabet with padding; `ignore` lists characters
// that may be sprinkled in (line breaks in the outer text).
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text, const char* ignore) {
  // A string_view built from a null pointer is undefined behaviour, so null is turned into an
  // empty view, which means no character may be skipped.
  return crypto::base64_decode(text, ignore == nullptr ? std::string_view() : ignore);
}

// The lines of a minisign file, without their line ends; a final line end and
// blank lines after the content are allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Files with CRLF line ends split into the same lines as files with LF, since Base64 on an
    // inner line is decoded with nothing ignored and would fail on a '\r'.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line may lack a line end. Without this break, end + 1 would wrap round to 0,
    // remove_prefix would take nothing away and the loop would never finish.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// `id` must point to at least 8 bytes. They are read from the last to the first, two digits each:
// 01 00 00 00 00 00 00 AB becomes "AB00000000000001".
std::string key_id_text(const uint8_t* id) {
  // minisign prints the id as a little-endian number in upper-case hex.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 7; i >= 0; --i) {
    text += kHex[id[i] >> 4];
    text += kHex[id[i] & 0xF];
  }
  return text;
}

// A signature file's parts, its key id already matched against the key.
struct ParsedSignature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 hash; "Ed": over the bytes
  std::array<uint8_t, kSignatureLength> signature{};
  std::string comment;
  std::array<uint8_t, kSignatureLength> global{};
};

Result<ParsedSignature> read_signature(const MinisignPublicKey& key,
                                       std::string_view signature_base64) {
  // The library has to be started before any hash or signature check, and both verify paths come
  // through here first.
  if (!crypto::start()) return verify_error("the cryptography library could not start");
  // Base64 is used twice: the outer text may be wrapped over lines, but the two signature lines
  // inside it must decode without any stray blank.
  const auto file = base64_decode(signature_base64, " \t\r\n");
  if (!file)
    return decoding_error("the signature must be the Base64 text of a minisign signature file");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The count is tested first, so lines[0] to lines[3] exist from here on. The prefix includes its
  // final blank, and a trusted comment with nothing after it is still accepted.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrusted))
    return decoding_error("the signature is not a minisign signature file");
  const auto blob = base64_decode(lines[1], nullptr);
  // The 74 bytes are 2 for the algorithm, 8 for the key id (from offset 2) and 64 for the
  // signature (from offset 10). The exact size makes the fixed offsets below stay in range.
  if (!blob || blob->size() != 2 + 8 + kSignatureLength)
    return decoding_error("the signature line is not a minisign signature");
  const auto global = base64_decode(lines[3], nullptr);
  if (!global || global->size() != kSignatureLength)
    return decoding_error("the trusted comment's signature line is not a minisign signature");

  const bool prehashed = (*blob)[0] == 'E' && (*blob)[1] == 'D';
  const bool legacy = (*blob)[0] == 'E' && (*blob)[1] == 'd';
  if (!prehashed && !legacy) return decoding_error("unsupported signature algorithm");
  const uint8_t* signature_id = blob->data() + 2;
  // Comparing ids before any file is read lets a wrong key be reported by name, rather than as a
  // file that does not match.
  if (std::memcmp(signature_id, key.key_id.data(), 8) != 0)
    return verify_error("the signature was made with key " + key_id_text(signature_id) +
                        ", not with the update key " + key_id_text(key.key_id.data()));
  ParsedSignature parsed;
  parsed.prehashed = prehashed;
  std::memcpy(parsed.signature.data(), blob->data() + 10, kSignatureLength);
  // The comment is copied into a string because `lines` only points into `file`, which is gone
  // once this function returns.
  parsed.comment = lines[2].substr(kTrusted.size());
  std::memcpy(parsed.global.data(), global->data(), kSignatureLength);
  return parsed;
}

// `message` is what the file's signature covers: the BLAKE2b-512 hash of the
// file (prehashed) or its bytes (legacy). Then the global signature, over the
// file's signature and the trusted comment.
Result<std::string> check_signed(const MinisignPublicKey& key, const ParsedSignature& parsed,
                                 std::span<const uint8_t> message) {
  if (!crypto::ed25519_verify(parsed.signature, message, key.key))
    return verify_error("the signature does not match the downloaded file");
  // The global signature covers the 64 signature bytes followed by the comment without its
  // "trusted comment: " prefix. For "version:1.5.4" that is 64 + 13 = 77 bytes.
  std::vector<uint8_t> signed_text(parsed.signature.begin(), parsed.signature.end());
  signed_text.insert(signed_text.end(), parsed.comment.begin(), parsed.comment.end());
  if (!crypto::ed25519_verify(parsed.global, signed_text, key.key))
    return verify_error("the signature of the trusted comment does not match");
  return parsed.comment;
}

}  // namespace

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_file) {
  const auto file = base64_decode(base64_file, " \t\r\n");
  if (!file)
    return decoding_error("the public key must be the Base64 text of a minisign public-key file");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return decoding_error("the public key is not a minisign public-key file");
  const auto blob = base64_decode(lines[1], nullptr);
  // The 42 bytes have the layout of a signature line, with a 32-byte key from offset 10 in place
  // of the signature.
  if (!blob || blob->size() != 2 + 8 + 32)
    return decoding_error("the public key's key line is not a minisign key");
  // A key is marked "Ed" whichever kind of signature it makes; the "ED" of prehashed signatures is
  // not accepted here.
  if ((*blob)[0] != 'E' || (*blob)[1] != 'd')
    return decoding_error("the public key's algorithm is not Ed25519");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), blob->data() + 2, 8);
  std::memcpy(key.key.data(), blob->data() + 10, 32);
  return key;
}

Result<void> check_minisign_signature_form(const MinisignPublicKey& key,
                                           std::string_view signature_base64) {
  VOXTARI_TRY(signature, read_signature(key, signature_base64));
  return {};
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_base64,
                                    std::span<const std::byte> data) {
  VOXTARI_TRY(signature, read_signature(key, signature_base64));
  const std::span bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (!signature->prehashed) return check_signed(key, *signature, bytes);
  crypto::Blake2b512 hash;
  hash.update(bytes);
  return check_signed(key, *signature, hash.finish());
}

Result<std::string> verify_minisign_read(const MinisignPublicKey& key,
                                         std::string_view signature_base64,
                                         const MinisignReader& read) {
  // The signature is parsed before the first read, so a malformed one is refused without touching
  // the data.
  VOXTARI_TRY(signature, read_signature(key, signature_base64));
  std::vector<uint8_t> whole;  // legacy only
  crypto::Blake2b512 hash;
  std::vector<std::byte> piece(size_t{1} << 16);
  for (;;) {
    // `read` must return no more than the size of `piece` (65536), since that many bytes are taken
    // from it. A short count is fine, but 0 ends the data.
    auto count = read(piece);
    // A failed read ends the check with an error, so a partly read file is never compared with its
    // signature.
    if (!count) return verify_error(count.error());
    if (*count == 0) break;
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
    if (signature->prehashed)
      hash.update({bytes, *count});
    else
      whole.insert(whole.end(), bytes, bytes + *count);
  }
  if (!signature->prehashed) return check_signed(key, *signature, whole);
  return check_signed(key, *signature, hash.finish());
}

Result<std::string> verify_minisign_file(const MinisignPublicKey& key,
                                         std::string_view signature_base64,
                                         const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return verify_minisign_read(
      key, signature_base64, [&](std::span<std::byte> into) -> Result<size_t> {
        // A file that could not be opened is reported on the first read, hence after any error in
        // the signature text.
        if (!in.is_open() || in.bad()) return failure("cannot read " + path_text(file));
        // A short last read sets eof, so a 70000-byte file gives 65536, then 4464, then 0 from
        // here. A file of exactly 65536 bytes gets its 0 from gcount on the second call.
        if (in.eof()) return size_t{0};
        in.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
        if (in.bad()) return failure("cannot read " + path_text(file));
        return static_cast<size_t>(in.gcount());
      });
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  size_t at = 0;
  while (at < trusted_comment.size()) {
    const size_t end = trusted_comment.find_first_of("\t ", at);
    // When no separator is left, `end` is npos and substr cuts the length at the end of the text.
    // In "timestamp:1\tversion:1.5.4" the first field ends at 11, the second starts at 12 and
    // gives "1.5.4".
    const std::string_view field = trusted_comment.substr(at, end - at);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

Result<void> check_signed_version(std::string_view trusted_comment, const SemVer& offered) {
  const auto named = signed_version(trusted_comment);
  // A comment without a version field passes, as there is nothing to compare.
  if (!named) return {};
  const auto version = parse_semver(*named);
  // A named version that cannot be parsed is refused just like a different one.
  if (!version || !same_semver(*version, offered))
    return verify_error("the signature is for version " + *named +
                        ", but the release manifest offers version " + offered.to_string());
  return {};
}

}  // namespace voxtari::updater
