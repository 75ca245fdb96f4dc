/*
 * Turns failed replies into fixed codes, body first and status second, and escapes identifiers for
 * paths. The views returned point at constants, so they outlive the reply.
 */
#include "account/account_errors.hpp"

#include "account/account_codes.hpp"
#include "account/service_types.hpp"
#include "text/percent.hpp"

namespace quillmere::account {

std::string_view status_error_code(std::uint16_t status) {
  switch (status) {
    case 401:
      return codes::unauthorized;
    case 403:
      return codes::forbidden;
    case 404:
      return codes::not_found;
    case 409:
      return codes::conflict;
    case 412:
      return codes::precondition_failed;
    case 429:
      return codes::rate_limited;
    default:
      return codes::http_error;
  }
}

std::string_view map_account_api_error(std::uint16_t status, std::string_view body) {
  if (auto reply = read_api_error_reply(body); reply && reply->error) {
    const std::string& code = *reply->error;
    if (code == "rate_limited") return codes::rate_limited;
    // "invalid_grant" with 401 gives "unauthorized"; with 400 it falls through to the status and
    // gives "http-error".
    if ((code == "unauthorized" || code == "invalid_grant") && status == 401) return codes::unauthorized;
    if (code == "account_frozen") return codes::account_frozen;
    if (code == "notice_required") return codes::notice_required;
    if (code == "registration_closed") return codes::registration_closed;
  }
  // Reached for an unreadable body, one without an error, or an unrecognised code.
  return status_error_code(status);
}

std::string encode_path_segment(std::string_view text) {
  // A "/" becomes "%2F", so an identifier cannot add a path segment.
  return text::percent_encode(text, text::is_unreserved);
}

}  // namespace quillmere::account
