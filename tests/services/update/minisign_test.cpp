// Minisign verification against signatures made here with a key generated for the run (nothing secret is
// kept in the repository): both algorithms, and each way a signature must fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minisign_signer.hpp"
#include "services/update/minisign.hpp"

namespace {

using namespace quillmere;
using quillmere::testing::b64;
using quillmere::testing::Signer;

// Signs short strings with freshly generated keys and passes the results to read_minisign_key and
// verify_minisign. Signer::sign returns the plain text of a signature file while the verifier
// takes its base64 form, hence the b64 around each signature. The key setting is already encoded
// by the signer. bytes_of only views the string's memory, so the string must outlive the call that
// uses the span.
std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Minisign, AcceptsBothAlgorithmsWithTheExactVersionField) {
  Signer signer;
  auto key = services::read_minisign_key(signer.public_key_setting());
  ASSERT_TRUE(key.has_value());
  // The key blob is 2 + 8 + 32 = 42 bytes, or 56 in base64. With the 56-byte comment line and a
  // newline the file has 113 bytes, which encode to 38 groups of 4, or 152 characters.
  EXPECT_EQ(signer.public_key_setting().size(), 152u);
  const std::string data = "installer bytes";
  const std::string comment = "timestamp:1760000000\tfile:quillmere-1.2.0.bin\tversion:1.2.0";
  for (bool prehashed : {true, false}) {
    const std::string sig = b64(signer.sign(data, comment, prehashed));
    EXPECT_TRUE(services::verify_minisign(*key, sig, bytes_of(data), "1.2.0").has_value()) << prehashed;
    // Without a requested version the signatures alone decide.
    EXPECT_TRUE(services::verify_minisign(*key, sig, bytes_of(data), std::nullopt).has_value()) << prehashed;
  }
}

TEST(Minisign, RefusesEveryBrokenSignature) {
  Signer signer, other;
  auto key = services::read_minisign_key(signer.public_key_setting());
  ASSERT_TRUE(key.has_value());
  const std::string data = "installer bytes";
  const std::string comment = "timestamp:1\tfile:q.bin\tversion:1.2.3";
  const std::string good = signer.sign(data, comment);

  std::string changed_comment = good;
  // The file signature still fits the data, but the global signature covers that signature plus
  // the comment and no longer matches. The case below asks for 9.9.9, so the version comparison
  // cannot be what refuses it.
  changed_comment.replace(changed_comment.find("version:1.2.3"), 13, "version:9.9.9");

  struct Case {
    std::string name;
    std::string signature;  // base64 of the file, as published
    std::string data;
    std::optional<std::string> version;
  };
  // Apart from the rows about damaged input or keys, the version rows carry valid signatures and
  // must fail on the comment alone: fields are separated by tabs and must equal "version:" plus
  // the requested text in full. In the last row rfind skips the final newline and finds the one
  // before it, which cuts off the fourth line.
  const Case cases[] = {
      {"changed bytes", b64(good), "installer bytez", "1.2.3"},
      {"trusted comment changed after signing", b64(changed_comment), data, "9.9.9"},
      {"another key", b64(other.sign(data, comment)), data, "1.2.3"},
      {"another key id", b64(signer.sign(data, comment, true, "ABCDEFGH")), data, "1.2.3"},
      {"version is only a prefix", b64(good), data, "1.2"},
      {"version is longer", b64(signer.sign(data, "version:1.2.30")), data, "1.2.3"},
      {"version as a substring of another field", b64(signer.sign(data, "file:version:1.2.3.bin")), data,
       "1.2.3"},
      {"no version field", b64(signer.sign(data, "timestamp:1\tfile:q.bin")), data, "1.2.3"},
      {"not base64", "%%%", data, std::nullopt},
      {"base64 of nonsense", b64("hello"), data, std::nullopt},
      {"missing global signature", b64(good.substr(0, good.rfind('\n', good.size() - 2) + 1)), data,
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = services::verify_minisign(*key, c.signature, bytes_of(c.data), c.version);
    ASSERT_FALSE(r.has_value()) << c.name;
    // All causes share one error text, so the caller cannot tell which check failed.
    EXPECT_EQ(r.error(), "update-signature-invalid") << c.name;
  }
  // The exact field passes among others, in any position.
  EXPECT_TRUE(services::verify_minisign(*key, b64(signer.sign(data, "version:1.2.3\tfile:q")), bytes_of(data),
                                        "1.2.3"));
}

TEST(Minisign, PublicKeySettingMustBeAMinisignKeyFile) {
  Signer signer;
  // The two 42-byte blobs have the right length, so the wrong algorithm letters "Xd" and the first
  // line without "untrusted" must each be enough for a refusal.
  for (const std::string& setting :
       {std::string("PHASE_1_PLACEHOLDER_ED25519_PUBKEY"), b64("untrusted comment: x\n"),
        b64("untrusted comment: x\n" + b64("Xd12345678" + std::string(32, 'k')) + "\n"),
        b64("comment: x\n" + b64("Ed12345678" + std::string(32, 'k')) + "\n"), std::string()}) {
    EXPECT_FALSE(services::read_minisign_key(setting).has_value()) << setting;
  }
}

}  // namespace
