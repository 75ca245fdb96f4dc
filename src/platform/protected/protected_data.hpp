// Data protected for the current user only. On Windows the system's data protection (DPAPI) seals for the
// logged-on user, with the caller's entropy; `key_folder` is not used there. On Linux a random per-user key
// lives in a private folder (0700, owned by this user) as a 0600 file; sealed blobs are XChaCha20-Poly1305
// under that key, with the caller's entropy bound in as associated data. The key's folder and file are
// checked on every use (type, owner, mode), so a key that another user could read or swap is never used. A
// blob sealed by another user, under another key or with other entropy does not open.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmere::platform::protected_data {

// Seals `plain`; creates the key folder and the key on first use. Fails with the error of the step that
// failed (an unsafe key folder or key file is "permission denied").
[[nodiscard]] std::expected<std::string, std::error_code> protect(const std::filesystem::path& key_folder,
                                                                  std::string_view plain,
                                                                  std::string_view entropy);

// Opens a blob made by `protect`; none when the key is missing or unsafe, or the blob does not authenticate.
// Never creates anything.
[[nodiscard]] std::optional<std::string> unprotect(const std::filesystem::path& key_folder,
                                                   std::string_view blob, std::string_view entropy);

}  // namespace quillmere::platform::protected_data
