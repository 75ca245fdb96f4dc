// SHA-256 digests as the launcher stores and compares them: 64 lower-case hexadecimal digits.
//
// Hashing goes through OpenSSL, which uses the processor's SHA instructions; every downloaded and
// extracted file is hashed, so this is on the install's critical path.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

inline constexpr std::size_t digest_read_piece = 65536;

// An incremental SHA-256, for data that is hashed while it streams (downloads, copies).
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::byte> bytes);
  void update(std::string_view text);
  // The digest of everything fed so far; the hasher is then spent.
  [[nodiscard]] std::array<std::byte, 32> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Two digits per byte, high half first, from "0123456789abcdef".
[[nodiscard]] std::string encode_hex_lower(std::span<const std::byte> bytes);
[[nodiscard]] std::string encode_hex_lower(std::string_view bytes);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex_bytes(std::string_view bytes);

// The SHA-256 of a plain file, read in pieces of 64 KiB through one buffer. "io" when it cannot be opened
// or read; "unsafe-path" when a link, FIFO or device sits at the path (it is never followed or read).
[[nodiscard]] std::expected<std::string, ManagedError> file_sha256_hex(const std::filesystem::path& path);

// ASCII letters lowered, an optional "sha256:" prefix dropped; the rest must be exactly 64 hexadecimal
// digits. No trimming. Nothing for any other text.
[[nodiscard]] std::optional<std::string> normalize_digest(std::string_view text);

}  // namespace quillmere::managed
