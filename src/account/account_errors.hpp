// How a failed account reply becomes one of the account error codes, and how an outside identifier becomes
// one path segment. A recognised error code in the reply's body decides before its status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::account {

// "unauthorized" (401), "forbidden" (403), "not-found" (404), "conflict" (409), "precondition-failed" (412),
// "rate-limited" (429), otherwise "http-error".
[[nodiscard]] std::string_view status_error_code(std::uint16_t status);

// The body's error code first ("rate_limited", "account_frozen", "notice_required", "registration_closed",
// and "unauthorized"/"invalid_grant" only with 401), then the status. An unreadable body counts as none.
[[nodiscard]] std::string_view map_account_api_error(std::uint16_t status, std::string_view body);

// Letters, digits, "-", ".", "_" and "~" stay; every other byte becomes "%XX" in upper-case hexadecimal.
[[nodiscard]] std::string encode_path_segment(std::string_view text);

}  // namespace quillmere::account
