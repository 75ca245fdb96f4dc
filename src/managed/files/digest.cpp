/*
 * Computes SHA-256 digests of streamed data, byte strings and files, and puts digest texts into
 * one form for comparing. The one-shot functions build a Sha256, feed it through update, call
 * finish once and pass the 32 bytes to encode_hex_lower. The hashing state sits in an OpenSSL
 * context owned through context_, so the header needs no OpenSSL types.
 */
#include "managed/files/digest.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include "platform/files.hpp"
#include "text/hex.hpp"

namespace quillmere::managed {

struct Sha256::Context {
  EVP_MD_CTX* ctx = nullptr;
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->ctx = EVP_MD_CTX_new();
  // Failure here means the library cannot allocate or has no SHA-256 at all; there is no sensible fallback.
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}
// The moves and the destructor are defaulted here because unique_ptr can delete Context only where
// that type is complete. A moved-from hasher has no context and must not be used until it is
// assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view text) {
  update(std::as_bytes(std::span(text.data(), text.size())));
}

std::array<std::byte, 32> Sha256::finish() {
  std::array<std::byte, 32> out{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_->ctx, reinterpret_cast<unsigned char*>(out.data()), &size);
  return out;
}

std::string encode_hex_lower(std::span<const std::byte> bytes) {
  return text::hex_lower(bytes);
}

std::string encode_hex_lower(std::string_view bytes) {
  return encode_hex_lower(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

std::string sha256_hex_bytes(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  const auto digest = hasher.finish();
  return encode_hex_lower(digest);
}

std::expected<std::string, ManagedError> file_sha256_hex(const std::filesystem::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::read);
  if (!file) {
    return std::unexpected(file.error().problem == platform::FileProblem::not_plain
                               ? ManagedError::unsafe_path
                               : ManagedError::io);
  }
  Sha256 hasher;
  std::vector<std::byte> buffer(digest_read_piece);
  for (;;) {
    auto n = platform::read_some(*file, buffer);
    if (!n) return std::unexpected(ManagedError::io);
    if (*n == 0) break;
    // Only the *n bytes just read count; after a short read the rest of the buffer still holds
    // older data.
    hasher.update(std::span(buffer.data(), *n));
  }
  const auto digest = hasher.finish();
  return encode_hex_lower(digest);
}

std::optional<std::string> normalize_digest(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered.size() < 7) return std::nullopt;
  std::string_view rest = lowered;
  // Runs on the lowered text, so "SHA256:" is dropped too: 71 characters become the 64 digits
  // required below.
  if (rest.starts_with("sha256:")) rest.remove_prefix(7);
  if (rest.size() != 64) return std::nullopt;
  for (char c : rest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(rest);
}

}  // namespace quillmere::managed
