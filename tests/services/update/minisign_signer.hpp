// A minisign key made for the test run (nothing secret is kept in the repository) and signatures made with
// it, for the verification tests and the self-update tests.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <string_view>

namespace quillmere::testing {

inline std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Signs as minisign does: prehashed ("ED") or not ("Ed"), under its own key id or the one given.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string key_id;

  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    key_id.resize(8);
    randombytes_buf(key_id.data(), 8);
  }
  std::string public_key_setting() const {
    const std::string blob = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), 32);
    return b64("untrusted comment: minisign public key 0123456789ABCDEF\n" + b64(blob) + "\n");
  }
  std::string sign(std::string_view data, std::string_view comment, bool prehashed = true,
                   std::string_view id = {}) const {
    std::string message(data);
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    std::string global(crypto_sign_BYTES, '\0');
    const std::string signed_text = sig + std::string(comment);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), sk);
    const std::string blob =
        std::string(prehashed ? "ED" : "Ed") + std::string(id.empty() ? key_id : id) + sig;
    return "untrusted comment: signature from minisign secret key\n" + b64(blob) +
           "\ntrusted comment: " + std::string(comment) + "\n" + b64(global) + "\n";
  }
};

}  // namespace quillmere::testing
