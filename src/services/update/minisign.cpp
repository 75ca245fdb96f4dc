/*
 * Unpacks a public key and a signature, both base64 inside base64, and checks update data against
 * them with libsodium. read_minisign_key yields the MinisignKey that verify_minisign needs, and
 * both take their input apart with from_base64 and lines_of, first the whole file and then its
 * single lines. The lines are views into the decoded string, so that string has to stay alive as a
 * local until the work is done.
 */
#include "services/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quillmere::services {

namespace {

std::unexpected<std::string> invalid() {
  return std::unexpected(std::string(update_codes::signature_invalid));
}

// The output buffer is as long as the input, which is enough because four base64 characters give
// at most three bytes. Given an end pointer, libsodium stops at the first foreign character
// without failing, so the comparison with the end of the text is what refuses trailing characters
// such as a newline.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a minisign file; a final newline ends the last line, CR before LF is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Compares whole tab-separated fields, so with version 1.2 the field version:1.2.0 does not match.
// Without a further tab, substr takes the rest of the comment as the last field.
bool has_version_field(std::string_view comment, std::string_view version) {
  const std::string wanted = "version:" + std::string(version);
  while (true) {
    auto tab = comment.find('\t');
    if (comment.substr(0, tab) == wanted) return true;
    if (tab == std::string_view::npos) return false;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace

std::expected<MinisignKey, std::string> read_minisign_key(std::string_view setting) {
  // sodium_init answers 1 when the library is already set up, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return invalid();
  auto file = from_base64(setting);
  if (!file) return invalid();
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment: ")) return invalid();
  auto blob = from_base64(lines[1]);
  // The 42 bytes are a 2-byte algorithm, an 8-byte key id and a 32-byte key, which gives the
  // offsets 2 and 10 below.
  if (!blob || blob->size() != 42 || blob->substr(0, 2) != "Ed") return invalid();
  MinisignKey key;
  std::copy_n(blob->begin() + 2, 8, key.key_id.begin());
  std::copy_n(blob->begin() + 10, 32, key.public_key.begin());
  return key;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, std::string_view signature,
                                                 std::span<const unsigned char> data,
                                                 std::optional<std::string_view> version) {
  if (sodium_init() < 0) return invalid();
  auto file = from_base64(signature);
  if (!file) return invalid();
  auto lines = lines_of(*file);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment: ") ||
      !lines[2].starts_with(trusted_prefix))
    return invalid();
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // The 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature from offset
  // 10. The sizes must be tested before the fixed offsets are read.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return invalid();
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return invalid();
  if (std::memcmp(key.key_id.data(), sig->data() + 2, key.key_id.size()) != 0) return invalid();
  const auto* file_sig = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  // "ED" signs the BLAKE2b-512 digest of the file (minisign's default since 0.10), "Ed" the file itself.
  int verified = -1;
  if (algorithm == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(file_sig, digest, sizeof digest, key.public_key.data());
  } else {
    verified = crypto_sign_verify_detached(file_sig, data.data(), data.size(), key.public_key.data());
  }
  if (verified != 0) return invalid();

  const std::string_view comment = lines[2].substr(trusted_prefix.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, so the two must be joined in exactly this order.
  std::string signed_text(sig->data() + 10, crypto_sign_BYTES);
  signed_text.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size(), key.public_key.data()) != 0)
    return invalid();
  if (version && !has_version_field(comment, *version)) return invalid();
  return {};
}

}  // namespace quillmere::services
