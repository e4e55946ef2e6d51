// minisign signatures made by the minisign tool at test time, checked by the
// updater's verifier.
#include <gtest/gtest.h>

#include "update_server_fake.h"
#include "updater/minisign_crypto.h"
#include "updater/minisign_verify.h"

namespace voxtari::updater {
namespace {

// Checks the updater's minisign verifier, its public key and Base64 decoders, and the rule that
// ties a signature to the offered version. The Signatures tests share two key pairs made once for
// the suite: a test signs release_ or other text, often alters one part, and passes the result
// with key() to verify_minisign. Failures are told apart by their error text, which separates
// input that cannot be decoded from input that decodes but does not match. The Base64 and
// SignedVersion tests need no keys. bytes_of lends a view without copying, so the string behind it
// must outlive the call that reads it.
std::span<const std::byte> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Both key pairs serve every test of the suite, so no test may change them. The second exists
    // to make signatures that are well formed but do not belong to key().
    keys_ = new fakes::MinisignKeys();
    other_keys_ = new fakes::MinisignKeys();
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete other_keys_;
  }
  MinisignPublicKey key() const {
    auto key = decode_minisign_public_key(keys_->public_key());
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and only compiles in a
    // void function. On a decoding error the failure is recorded and the test goes on with a
    // default key.
    EXPECT_TRUE(key) << key.error();
    return key.value_or(MinisignPublicKey{});
  }

  static inline fakes::MinisignKeys* keys_ = nullptr;
  static inline fakes::MinisignKeys* other_keys_ = nullptr;
  const std::string release_ = "the installer's bytes\n";
};

TEST_F(Signatures, ThePublicKeyIsThe152CharacterTextOfTheKeyFile) {
  // 152 characters are 38 Base64 groups, which hold 112 to 114 bytes. The 42-byte key alone would
  // take 56 characters, so the text covers the comment line of the key file too.
  EXPECT_EQ(keys_->public_key().size(), 152u);
}

TEST_F(Signatures, PrehashedAndLegacySignaturesVerifyAndGiveTheTrustedComment) {
  // A legacy signature covers the file's bytes themselves, a prehashed one covers their hash. The
  // verifier has to tell them apart from the signature alone, since the call is the same for both.
  for (bool legacy : {false, true}) {
    const std::string signature = keys_->sign(release_, "timestamp:1\tfile:v.deb", legacy);
    auto comment = verify_minisign(key(), signature, bytes_of(release_));
    ASSERT_TRUE(comment) << (legacy ? "legacy: " : "prehashed: ") << comment.error();
    EXPECT_EQ(*comment, "timestamp:1\tfile:v.deb");
  }
}

TEST_F(Signatures, MismatchesFailWithTheVerifyText) {
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string expected_start;
  };
  const std::string good = keys_->sign(release_);
  // Every signature here is well formed, so each case gets past decoding and fails at the
  // comparison. A foreign key has its own message, and its expected text stops before the part
  // that names the key.
  const Case cases[] = {
      {"tampered download", good, release_ + "!",
       "Verify signature error: the signature does not "},
      {"signature of other bytes", keys_->sign("another file"), release_,
       "Verify signature error: the signature does not "},
      {"legacy, tampered", keys_->sign(release_, "", true), "x" + release_,
       "Verify signature error: the signature does not "},
      {"another key", other_keys_->sign(release_), release_,
       "Verify signature error: the signature was made with key "},
  };
  for (const Case& c : cases) {
    auto result = verify_minisign(key(), c.signature, bytes_of(c.data));
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.expected_start)) << c.name << ": " << result.error();
  }
}

// Adding the group order L to a signature's S gives another encoding of the
// same value; Ed25519 verifiers that accept it let a signature be altered
// while it still verifies. Both cryptography libraries must refuse it.
TEST_F(Signatures, ASignatureWithItsScalarPlusTheGroupOrderFails) {
  // Stored least significant byte first, like S, so the loop below can add the two numbers in
  // index order.
  static constexpr uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                         0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                         0,    0,    0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0x10};
  std::string file = fakes::unbase64(keys_->sign(release_));
  // The second line of the signature file holds the signature. These two positions enclose it
  // without its newline, so the replacement further down leaves the comments and the trusted
  // comment's signature as they were.
  const size_t line = file.find('\n') + 1;
  const size_t line_end = file.find('\n', line);
  std::string blob = fakes::unbase64(file.substr(line, line_end - line));
  // 74 bytes are a 2-byte algorithm mark, an 8-byte key number and a 64-byte signature made of R
  // and S. S therefore starts at 2 + 8 + 32 = 42, the offset used in the loop.
  ASSERT_EQ(blob.size(), 74u);
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {  // S is the last 32 bytes, little-endian
    // The cast keeps a byte above 0x7F from being taken as negative where char is signed. A sum is
    // at most 255 + 255 + 1 = 511, so the carry is 0 or 1: 0x20 + 0xed = 0x10d stores 0x0d and
    // carries 1.
    const unsigned sum = static_cast<uint8_t>(blob[42 + i]) + kOrder[i] + carry;
    blob[42 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  // A valid S is below L, so S + L fits in 32 bytes. A carry left here would mean the blob no
  // longer holds that sum.
  ASSERT_EQ(carry, 0u);
  file.replace(line, line_end - line, fakes::base64(blob));
  auto result = verify_minisign(key(), fakes::base64(file), bytes_of(release_));
  ASSERT_FALSE(result);
  // The exact text shows that the altered file still decoded and was refused at verification.
  EXPECT_EQ(result.error(),
            "Verify signature error: the signature does not match the downloaded file");
}

// The trusted comment is signed separately; changing it must be noticed.
TEST_F(Signatures, AnEditedTrustedCommentFails) {
  const std::string signature = keys_->sign(release_, "version:1.5.4");
  std::string text = fakes::unbase64(signature);
  const size_t at = text.find("version:1.5.4");
  ASSERT_NE(at, std::string::npos);
  // Both texts have 13 characters, so nothing else in the file moves. The signature over the
  // download still matches, which leaves only the second signature, the one over the trusted
  // comment, to fail.
  text.replace(at, 13, "version:9.9.9");
  auto result = verify_minisign(key(), fakes::base64(text), bytes_of(release_));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Verify signature error: the signature of the trusted comment does not match");
}

TEST_F(Signatures, TextsThatAreNoSignatureFailWithTheDecodingText) {
  const std::string good = keys_->sign(release_);
  // The third case has the lines of a signature file but lacks the outer Base64 layer, so it is
  // refused although its text is readable. The second has that layer but the wrong content.
  const std::pair<const char*, std::string> cases[] = {
      {"not Base64", "this is not base64!"},
      {"Base64 of other text", fakes::base64("hello\nworld\n")},
      {"the signature file itself, not its Base64",
       std::string("untrusted comment: x\nRUQ=\ntrusted comment: y\nRUQ=\n")},
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
  };
  for (const auto& [name, signature] : cases) {
    auto result = verify_minisign(key(), signature, bytes_of(release_));
    ASSERT_FALSE(result) << name;
    EXPECT_TRUE(result.error().starts_with("Signature decoding error: "))
        << name << ": " << result.error();
  }
  auto result = verify_minisign(key(), "%%%", bytes_of(release_));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Signature decoding error: the signature must be the Base64 text of a minisign "
            "signature file");
}

TEST_F(Signatures, PublicKeysThatAreNoKeyFileAreRefused) {
  // The last text is proper Base64 of a real minisign file, but of a signature, so correct
  // encoding alone is not enough to pass as a key.
  for (const std::string& text :
       {std::string("RWQ"), fakes::base64("untrusted comment: x\n"), keys_->sign(release_)}) {
    auto key = decode_minisign_public_key(text);
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().starts_with("Signature decoding error: ")) << key.error();
  }
}

// Key and signature texts are Base64 with padding; each system's build
// decodes them with its own library's rules or its own code, and both must
// accept and refuse the same texts.
TEST(Base64, ExactlyPaddedTextWithOnlyTheIgnoredCharactersBetween) {
  // `ignore` lists the characters the decoder may skip. `bytes` without a value means the text
  // must be refused, which differs from an empty string: empty input decodes successfully to no
  // bytes.
  struct Case {
    const char* text;
    const char* ignore;
    std::optional<std::string> bytes;
  };
  // In the case with bits left over, R is 17, or 010001. Two characters carry 12 bits but one byte
  // uses 8, so the last four, 0001, remain and are refused. In `QQ==` they are 0000, which gives
  // `A`.
  const Case cases[] = {
      {"", "", ""},
      {"QUJD", "", "ABC"},
      {"QUI=", "", "AB"},
      {"QQ==", "", "A"},
      {"QU\nJD\r\n", "\r\n", "ABC"},
      {" QQ=\n= ", " \n", "A"},
      {"QU\nJD", "", std::nullopt},    // a line break not allowed here
      {"QQ=", "", std::nullopt},       // padding cut short
      {"QQ", "", std::nullopt},        // no padding
      {"QR==", "", std::nullopt},      // bits left over that are not zero
      {"Q", "", std::nullopt},         // a lone character
      {"QUJD=", "", std::nullopt},     // padding after a whole group
      {"QQ==QQ==", "", std::nullopt},  // text after the padding
      {"QU-D", "", std::nullopt},      // the URL alphabet
      {"QUJD\t", "\n", std::nullopt},  // a character that is not ignored
  };
  for (const Case& c : cases) {
    const auto bytes = crypto::base64_decode(c.text, c.ignore);
    if (!c.bytes) {
      EXPECT_FALSE(bytes) << c.text;
      continue;
    }
    ASSERT_TRUE(bytes) << c.text;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.bytes) << c.text;
  }
}

TEST(SignedVersion, ATrustedCommentThatNamesAVersionMustNameTheOfferedOne) {
  const SemVer offered = *parse_semver("1.5.4");
  // A comment without a version is accepted. Where there is one, it may end at a tab, at a space
  // or at the end of the comment.
  EXPECT_TRUE(check_signed_version("timestamp:17\tfile:voxtari.deb", offered));
  EXPECT_TRUE(check_signed_version("timestamp:17\tfile:voxtari.deb\tversion:1.5.4", offered));
  EXPECT_TRUE(check_signed_version("version:1.5.4 file:voxtari.deb", offered));
  // The match is stricter than SemVer ordering, which ignores build metadata: `1.5.4+rebuilt` is
  // refused for 1.5.4. An empty or unreadable version counts as a wrong one, not as a missing one.
  for (const char* comment : {"timestamp:17\tversion:1.4.0", "version:1.5.4-beta.1",
                              "version:1.5.4+rebuilt", "version:", "version:one"}) {
    auto result = check_signed_version(comment, offered);
    ASSERT_FALSE(result) << comment;
    EXPECT_TRUE(result.error().starts_with("Verify signature error: the signature is for version "))
        << result.error();
  }
  EXPECT_EQ(check_signed_version("version:1.4.0", offered).error(),
            "Verify signature error: the signature is for version 1.4.0, but the release "
            "manifest offers version 1.5.4");
}

}  // namespace
}  // namespace voxtari::updater
