// The refresh token between runs: one sealed file per service origin (issuer), below the local data folder
// at account/issuers/<24 hex digits>/refresh.dat. The plaintext names its own issuer, and the issuer is bound
// into the seal, so a file of another origin or another user reads as no token. Loading never fails: every
// problem reads as signed out, and the file is left as it is for the next save to replace.
#pragma once

#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmere::account {

// Trims Unicode white space at both ends, drops every trailing "/", lowers ASCII letters.
[[nodiscard]] std::string normalize_issuer(std::string_view issuer);

[[nodiscard]] std::filesystem::path refresh_token_path(const std::filesystem::path& storage_dir,
                                                       std::string_view issuer);

[[nodiscard]] std::expected<void, std::error_code> save_refresh_token(
    const std::filesystem::path& storage_dir, std::string_view issuer, std::string_view token);
[[nodiscard]] std::optional<std::string> load_refresh_token(const std::filesystem::path& storage_dir,
                                                            std::string_view issuer);
void delete_refresh_token(const std::filesystem::path& storage_dir, std::string_view issuer);

// The same on a thread of their own, with owned copies, for callers that must not block on file work.
[[nodiscard]] std::future<std::expected<void, std::error_code>> save_refresh_token_blocking(
    std::filesystem::path storage_dir, std::string issuer, std::string token);
[[nodiscard]] std::future<std::optional<std::string>> load_refresh_token_blocking(
    std::filesystem::path storage_dir, std::string issuer);
[[nodiscard]] std::future<void> delete_refresh_token_blocking(std::filesystem::path storage_dir,
                                                              std::string issuer);

}  // namespace quillmere::account
