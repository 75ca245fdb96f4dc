// Minisign (Ed25519) verification of update files, over libsodium.
//
// Both the public key and a signature travel as the base64 text of a whole minisign file. A signature is
// accepted only when the file signature verifies with the configured key (the key ids must match), the
// global signature over the signature and its trusted comment verifies too, and, when a version is
// required, the trusted comment carries the exact field "version:<version>" (tab-separated fields). Without
// the global signature the trusted comment would be anyone's text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/update/update_codes.hpp"

namespace quillmere::services {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

// Every failure of this module is `update_codes::signature_invalid`.
[[nodiscard]] std::expected<MinisignKey, std::string> read_minisign_key(std::string_view setting);

[[nodiscard]] std::expected<void, std::string> verify_minisign(const MinisignKey& key,
                                                               std::string_view signature,
                                                               std::span<const unsigned char> data,
                                                               std::optional<std::string_view> version);

}  // namespace quillmere::services
