/*
 * Keeps one refresh token per issuer on disk as a sealed file. Saving joins a tag, the normalized
 * issuer and the token with line breaks, seals that text with the issuer, and moves the result
 * into place through a temporary file. Loading walks the same path backwards and gives a token
 * only if every part matches. Both directions derive the path and the seal from the same
 * normalized issuer, so a change to the normalizing makes earlier files unreachable.
 */
#include "account/token_storage.hpp"

#include <sodium.h>

#include <array>
#include <cstddef>

#include "json/write.hpp"
#include "platform/files.hpp"
#include "platform/protected/protected_data.hpp"
#include "platform/random.hpp"
#include "text/hex.hpp"
#include "text/white_space.hpp"

namespace quillmere::account {
namespace {

// First line of the sealed text; a file that carries another tag loads as no token.
constexpr std::string_view tag = "qvz-refresh-v1";
constexpr std::string_view file_name = "refresh.dat";
// A sealed token is a few hundred bytes; anything far larger is not ours and is not read whole.
constexpr std::uint64_t file_limit = 64 * 1024;

// One folder serves all issuers under the same storage directory, so deleting one issuer's token
// leaves it alone.
std::filesystem::path key_folder(const std::filesystem::path& storage_dir) {
  return storage_dir / "account" / "protect";
}

// The first 12 digest bytes give 24 hex digits, a folder name of fixed length with no character
// from the issuer. Expects normalized input, since other spellings would hash differently.
std::string issuer_key(std::string_view normalized) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(normalized.data()),
                     normalized.size());
  return text::hex_lower(std::as_bytes(std::span(digest).first(12)));
}

// Creates each missing folder private to this user; folders that already exist are left as they are.
std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& storage_dir,
                                                            const std::filesystem::path& folder) {
  // The storage folder is made separately, so the 0700 mode applies only to the folders below it.
  if (auto made = platform::create_directories(storage_dir); !made) return made;
  std::filesystem::path at = storage_dir;
  for (const auto& part : folder.lexically_relative(storage_dir)) {
    at /= part;
    auto made = platform::create_directory(at, 0700);
    // An existing entry is accepted here even if it is no folder, which is why the end result is
    // probed below.
    if (!made && made.error() != std::errc::file_exists) return made;
  }
  auto info = platform::probe(folder);
  if (!info) return std::unexpected(info.error());
  if (info->type != platform::FileType::directory)
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return {};
}

}  // namespace

// White space goes first, so a slash hidden behind a trailing blank is dropped too: " Abc// "
// becomes "abc".
std::string normalize_issuer(std::string_view issuer) {
  issuer = text::trim_white_space(issuer);
  while (issuer.ends_with('/')) issuer.remove_suffix(1);
  std::string out(issuer);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::filesystem::path refresh_token_path(const std::filesystem::path& storage_dir, std::string_view issuer) {
  return storage_dir / "account" / "issuers" / issuer_key(normalize_issuer(issuer)) / file_name;
}

std::expected<void, std::error_code> save_refresh_token(const std::filesystem::path& storage_dir,
                                                        std::string_view issuer, std::string_view token) {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(std::make_error_code(std::errc::not_supported));
  const std::string normalized = normalize_issuer(issuer);
  const std::filesystem::path path = refresh_token_path(storage_dir, issuer);
  const std::filesystem::path folder = path.parent_path();
  if (auto made = create_private_folders(storage_dir, folder); !made) return made;

  std::string plain;
  // The 2 counts the line breaks. Reserving the full size keeps the appends from reallocating,
  // which would leave pieces of the token in freed memory that the wipe below cannot reach.
  plain.reserve(tag.size() + normalized.size() + token.size() + 2);
  plain.append(tag).append("\n").append(normalized).append("\n").append(token);
  auto blob = platform::protected_data::protect(key_folder(storage_dir), plain, normalized);
  // Wiped before the seal's result is checked, so a failed save clears it as well.
  sodium_memzero(plain.data(), plain.size());
  if (!blob) return std::unexpected(blob.error());

  std::filesystem::path temp;
  platform::UniqueFd fd;
  // Only a name that is already taken leads to another try; any other problem ends the save.
  for (;;) {
    temp = folder / (".tmp" + platform::random_alphanumeric(6));
    auto opened = platform::open_file(temp, platform::OpenMode::create_new, 0600);
    if (opened) {
      fd = std::move(*opened);
      break;
    }
    if (opened.error().problem != platform::FileProblem::exists) {
      return std::unexpected(opened.error().code ? opened.error().code
                                                 : std::make_error_code(std::errc::permission_denied));
    }
  }
  auto written = platform::write_all(fd, *blob);
  // The content is synced before the rename, so the final name is not given to data that may still
  // be unwritten.
  if (written) written = platform::sync(fd);
  fd = platform::UniqueFd();
  if (!written) {
    (void)platform::remove_file(temp);
    return written;
  }
  // The temporary file lies in the target's own folder, so the rename stays on one file system. If
  // it fails, the previous token file is still in place.
  if (auto renamed = platform::rename_replace(temp, path); !renamed) {
    (void)platform::remove_file(temp);
    return renamed;
  }
  (void)platform::sync_directory(folder);
  return {};
}

std::optional<std::string> load_refresh_token(const std::filesystem::path& storage_dir,
                                              std::string_view issuer) {
  const std::string normalized = normalize_issuer(issuer);
  auto fd = platform::open_file(refresh_token_path(storage_dir, issuer), platform::OpenMode::read);
  if (!fd) return std::nullopt;
  auto blob = platform::read_to_end(*fd, file_limit);
  if (!blob) return std::nullopt;
  auto plain = platform::protected_data::unprotect(key_folder(storage_dir), *blob, normalized);
  if (!plain || plain->empty()) return std::nullopt;
  std::optional<std::string> token;
  if (json::is_valid_utf8(*plain)) {
    const std::string_view text = *plain;
    const auto first = text.find('\n');
    // Passes npos on, so the single check of the second position covers both missing line breaks.
    const auto second = first == std::string_view::npos ? first : text.find('\n', first + 1);
    // With issuer "abc" the breaks are at 14 and 18 and the token starts at 19. The last condition
    // rejects an empty token.
    if (second != std::string_view::npos && text.substr(0, first) == tag &&
        text.substr(first + 1, second - first - 1) == normalized && second + 1 < text.size()) {
      token = std::string(text.substr(second + 1));
    }
  }
  // Reached on a mismatch too; the returned token is a separate copy that the caller holds.
  sodium_memzero(plain->data(), plain->size());
  return token;
}

void delete_refresh_token(const std::filesystem::path& storage_dir, std::string_view issuer) {
  (void)platform::remove_file(refresh_token_path(storage_dir, issuer));
}

// A future from std::async waits in its destructor, so dropping it early blocks until the save
// ends.
std::future<std::expected<void, std::error_code>> save_refresh_token_blocking(
    std::filesystem::path storage_dir, std::string issuer, std::string token) {
  return std::async(std::launch::async, [dir = std::move(storage_dir), issuer = std::move(issuer),
                                         token = std::move(token)]() mutable {
    auto result = save_refresh_token(dir, issuer, token);
    // Clears the copy the task owns, which is why the lambda is mutable.
    sodium_memzero(token.data(), token.size());
    return result;
  });
}

std::future<std::optional<std::string>> load_refresh_token_blocking(std::filesystem::path storage_dir,
                                                                    std::string issuer) {
  return std::async(std::launch::async, [dir = std::move(storage_dir), issuer = std::move(issuer)] {
    return load_refresh_token(dir, issuer);
  });
}

std::future<void> delete_refresh_token_blocking(std::filesystem::path storage_dir, std::string issuer) {
  return std::async(std::launch::async, [dir = std::move(storage_dir), issuer = std::move(issuer)] {
    delete_refresh_token(dir, issuer);
  });
}

}  // namespace quillmere::account
