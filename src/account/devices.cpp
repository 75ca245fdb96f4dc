/*
 * Performs the account calls for profile, follows and devices on top of a small set of text checks
 * and reply readers. A call that builds its own request gets the client first, then checks its
 * arguments, then obtains an access token, so neither an unconfigured session nor a bad argument
 * costs a token refresh. Replies with a document are parsed into records, while follow, unfollow
 * and delete are judged by status alone. No state is kept here: the client and the CSRF token come
 * from the session passed in.
 */
#include "account/devices.hpp"

#include <sodium.h>

#include <array>
#include <cmath>

#include "account/account_codes.hpp"
#include "account/account_errors.hpp"
#include "account/account_requests.hpp"
#include "account/session_tokens.hpp"

namespace quillmere::account {

namespace {

// Code points decoded one by one; a C0 or C1 control character, or bytes that are not UTF-8, fail.
bool has_no_controls(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t n = 0;
    if (b < 0x80) {
      cp = b, n = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // The lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of
      // ASCII characters.
      cp = b & 0x1F, n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F, n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07, n = 4;
    } else {
      return false;
    }
    // Must come before the loop below, which reads up to n - 1 bytes past the lead byte.
    if (i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, surrogates and values above U+10FFFF, which the
    // lead and continuation checks alone let through. ED A0 80, for example, decodes to 0xD800.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    // Works on the decoded value, not on bytes: C2 85 gives (2 << 6) | 5 = 0x85, a C1 control,
    // although neither byte is below 0x20.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += n;
  }
  return true;
}

// An empty text fails, so an optional field must be left out rather than sent as "". The limit
// counts bytes.
bool is_field_text(std::string_view text) {
  return !text.empty() && text.size() <= 256 && has_no_controls(text);
}

// The finite test shuts out NaN, which would otherwise pass because NaN < 0 is false. Zero is a
// valid amount.
bool is_amount(double value) {
  return std::isfinite(value) && !(value < 0);
}

std::string follow_path(std::string_view project_id) {
  return "/api/v1/me/follows/" + encode_path_segment(project_id);
}

std::string device_path(std::string_view device_id) {
  return "/api/v1/me/devices/" + encode_path_segment(device_id);
}

// The status-only answers of follow, unfollow and delete.
std::expected<void, std::string> status_only(const std::expected<AccountReply, std::string>& reply,
                                             std::initializer_list<std::uint16_t> success) {
  // An error from sending passes through unchanged; only a reply that did arrive is judged by its
  // status.
  if (!reply) return std::unexpected(reply.error());
  for (auto s : success)
    if (reply->status == s) return {};
  return std::unexpected(std::string(status_error_code(reply->status)));
}

// Three outcomes can stop a record: the request failed, the reply could not be read, or the reader
// gave no record. The last has no code of its own, so it becomes http_error; the list calls treat
// the same case as an empty list.
std::expected<DeviceRecord, std::string> device_answer(
    const std::expected<AccountReply, std::string>& reply) {
  if (!reply) return std::unexpected(reply.error());
  auto record = read_device_response(*reply);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(std::string(codes::http_error));
  return std::move(**record);
}

}  // namespace

// Used for project ids, device ids and idempotency keys. "." and ".." pass the character test but
// are dot segments in a URL path, so a path ending in "/devices/.." would resolve to another
// resource; they are refused up front.
bool is_service_identifier(std::string_view text) {
  if (text.empty() || text.size() > 256 || text == "." || text == "..") return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The limit is in bytes, so 120 ASCII letters fit but only 40 characters of three bytes each.
bool is_device_name(std::string_view text) {
  return !text.empty() && text.size() <= 120 && has_no_controls(text);
}

// The range 33 to 126 keeps out CR, LF and the space, so a tag cannot break the If-Match header
// line it is copied into. The quotes of a normal entity tag are allowed.
bool is_entity_tag(std::string_view text) {
  if (text.empty() || text.size() > 256) return false;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 33 || b > 126) return false;
  }
  return true;
}

// The name is checked first, so a draft with a bad name and a bad amount reports the name. Absent
// fields are skipped, and text and amount failures share one code.
std::expected<void, std::string> validate_device_draft(const DeviceDraft& draft) {
  if (!is_device_name(draft.name)) return std::unexpected(std::string(codes::invalid_device_name));
  for (const auto* field : {&draft.cpu, &draft.gpu, &draft.storage, &draft.target})
    if (*field && !is_field_text(**field)) return std::unexpected(std::string(codes::invalid_device_field));
  for (const auto* amount : {&draft.vram_gb, &draft.ram_gb})
    if (*amount && !is_amount(**amount)) return std::unexpected(std::string(codes::invalid_device_field));
  return {};
}

std::string random_hex_key() {
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // Two digits for each of the 16 bytes plus the terminating zero that sodium_bin2hex writes: 16 *
  // 2 + 1 = 33. The returned string leaves the zero out.
  std::array<char, 33> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data(), 32);
}

void write_device_draft(const DeviceDraft& draft, std::string& out) {
  json::encode_into(draft, out);
}

void write_device_patch(const DevicePatch& patch, std::string& out) {
  json::encode_into(patch, out);
}

std::expected<std::optional<AccountProfile>, std::string> account_me(AccountSession& session) {
  auto me = load_account_profile(session);
  if (!me) return std::unexpected(me.error());
  // No profile is a success with an empty optional, so callers must test both the expected and the
  // optional inside it.
  if (!*me) return std::optional<AccountProfile>();
  return AccountProfile::from(**me);
}

std::expected<std::vector<FollowItem>, std::string> account_follows(AccountSession& session) {
  auto api = session.client();
  if (!api) return std::unexpected(api.error());
  auto token = refresh_access_token(session);
  if (!token) return std::unexpected(token.error());
  auto request = AccountRequest::make("GET", "/api/v1/me/follows");
  request.bearer(*token);
  auto reply = send_account_request(**api, request);
  if (!reply) return std::unexpected(reply.error());
  auto follows = read_reply<FollowsReply>(*reply, read_follows_reply);
  if (!follows) return std::unexpected(follows.error());
  // A reply without a list counts as following nothing, not as an error.
  if (!*follows) return std::vector<FollowItem>();
  return std::move((*follows)->items);
}

namespace {

// Shared body of follow and unfollow, which differ only in the method and the statuses taken as
// success. The client is fetched before the id is checked, so an unconfigured session is reported
// even when the id is bad too.
std::expected<void, std::string> change_follow(AccountSession& session, std::string_view project_id,
                                               std::string method,
                                               std::initializer_list<std::uint16_t> success) {
  auto api = session.client();
  if (!api) return std::unexpected(api.error());
  if (!is_service_identifier(project_id)) return std::unexpected(std::string(codes::invalid_project_id));
  auto token = refresh_access_token(session);
  if (!token) return std::unexpected(token.error());
  // Read only now, so a refresh just made (which clears it) is reflected.
  auto csrf = session.csrf_token();
  auto request = AccountRequest::make(std::move(method), follow_path(project_id));
  // The outcome rests on the status alone, so the body is not wanted.
  request.read_body = false;
  request.bearer(*token);
  // A missing CSRF token does not stop the call; the request then goes out without the header.
  if (csrf) request.header("X-CSRF-Token", *csrf);
  return status_only(send_account_request(**api, request), success);
}

}  // namespace

std::expected<void, std::string> account_follow(AccountSession& session, std::string_view project_id) {
  return change_follow(session, project_id, "PUT", {200, 201, 204});
}

std::expected<void, std::string> account_unfollow(AccountSession& session, std::string_view project_id) {
  return change_follow(session, project_id, "DELETE", {200, 204});
}

std::expected<std::vector<DeviceRecord>, std::string> account_devices(AccountSession& session) {
  auto api = session.client();
  if (!api) return std::unexpected(api.error());
  auto token = refresh_access_token(session);
  if (!token) return std::unexpected(token.error());
  auto request = AccountRequest::make("GET", "/api/v1/me/devices");
  request.bearer(*token);
  auto reply = send_account_request(**api, request);
  if (!reply) return std::unexpected(reply.error());
  auto devices = read_reply<DevicesReply>(*reply, read_devices_reply);
  if (!devices) return std::unexpected(devices.error());
  // As with follows, an absent list becomes an empty one.
  if (!*devices) return std::vector<DeviceRecord>();
  return std::move((*devices)->items);
}

// The idempotency key lets a service that honours it recognise a repeated creation. The generated
// key is not handed back, so a caller that wants to repeat a creation under the same key must
// supply it; two calls without one carry different keys.
std::expected<DeviceRecord, std::string> account_create_device(
    AccountSession& session, const DeviceDraft& draft, const std::optional<std::string>& idempotency_key) {
  auto api = session.client();
  if (!api) return std::unexpected(api.error());
  if (auto valid = validate_device_draft(draft); !valid) return std::unexpected(valid.error());
  std::string key;
  if (idempotency_key) {
    // A key that is given but empty is refused, not replaced by a random one.
    if (!is_service_identifier(*idempotency_key))
      return std::unexpected(std::string(codes::invalid_idempotency_key));
    key = *idempotency_key;
  } else {
    key = random_hex_key();
  }
  auto token = refresh_access_token(session);
  if (!token) return std::unexpected(token.error());
  std::string body;
  write_device_draft(draft, body);
  auto request = AccountRequest::make("POST", "/api/v1/me/devices");
  request.header("Idempotency-Key", key).json(std::move(body)).bearer(*token);
  return device_answer(send_account_request(**api, request));
}

// The etag travels as If-Match, which in HTTP makes the change conditional on the device still
// having that tag. A refused precondition therefore comes back as an error, and the caller needs
// the current tag before trying again.
std::expected<DeviceRecord, std::string> account_update_device(AccountSession& session,
                                                               std::string_view device_id,
                                                               const DevicePatch& patch,
                                                               std::string_view etag) {
  auto api = session.client();
  if (!api) return std::unexpected(api.error());
  if (!is_service_identifier(device_id)) return std::unexpected(std::string(codes::invalid_device_id));
  if (!is_device_name(patch.name)) return std::unexpected(std::string(codes::invalid_device_name));
  if (!is_entity_tag(etag)) return std::unexpected(std::string(codes::invalid_device_etag));
  auto token = refresh_access_token(session);
  if (!token) return std::unexpected(token.error());
  std::string body;
  write_device_patch(patch, body);
  auto request = AccountRequest::make("PATCH", device_path(device_id));
  request.header("If-Match", std::string(etag)).json(std::move(body)).bearer(*token);
  return device_answer(send_account_request(**api, request));
}

// Conditional on the etag in the same way as an update, but success is only a status of 200 or 204
// and no record is returned.
std::expected<void, std::string> account_delete_device(AccountSession& session, std::string_view device_id,
                                                       std::string_view etag) {
  auto api = session.client();
  if (!api) return std::unexpected(api.error());
  if (!is_service_identifier(device_id)) return std::unexpected(std::string(codes::invalid_device_id));
  if (!is_entity_tag(etag)) return std::unexpected(std::string(codes::invalid_device_etag));
  auto token = refresh_access_token(session);
  if (!token) return std::unexpected(token.error());
  auto request = AccountRequest::make("DELETE", device_path(device_id));
  request.read_body = false;
  request.header("If-Match", std::string(etag)).bearer(*token);
  return status_only(send_account_request(**api, request), {200, 204});
}

}  // namespace quillmere::account
