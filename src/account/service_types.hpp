// The documents the account code exchanges with the service and hands to the front end. Replies are read
// strictly (a repeated key, a missing required key or a wrong type rejects the whole document; unknown keys
// are skipped); every document written carries all of its keys, an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/schema.hpp"

namespace quillmere::account {

// The key may be missing, so an error body without it still decodes and leaves `error` empty.
struct ApiErrorReply {
  std::optional<std::string> error;
};

// The address is checked against the service's base URL before a browser opens it, and the
// transaction id goes back to the service when the code is exchanged.
struct NativeStartReply {
  std::string authorization_url;
  std::string transaction_id;
};

struct TokenReply {
  std::string access_token;
  std::string refresh_token;
  // Seconds counted from the moment the tokens are stored. The session code raises values below 60
  // to 60 when it computes the expiry.
  std::uint64_t expires_in = 0;
};

// Only `id` is required; a reply that holds nothing else is still a valid profile.
struct MeReply {
  std::string id;
  std::optional<std::string> email_hint;
  std::optional<std::string> account_code;
  // Kept by the session through store_csrf_token and left out when an AccountProfile is made from
  // this reply.
  std::optional<std::string> csrf_token;
};

struct AuthStatusReply {
  bool enabled = false;
  bool native_login = false;
};

// Used in both directions: decoded as an element of FollowsReply and encoded again by
// write_follow_item.
struct FollowItem {
  std::string project_id;
  std::optional<std::uint64_t> version;
};

// The service wraps the list in an object. The `items` key is required, so an empty list has to
// arrive as an empty array and not as a missing key.
struct FollowsReply {
  std::vector<FollowItem> items;
};

// `id` and `name` must be present; each other value is optional, so an unknown property stays
// distinct from a zero or an empty string.
struct DeviceRecord {
  std::string id;
  std::string name;
  std::optional<std::string> cpu;
  std::optional<std::string> gpu;
  std::optional<double> vram_gb;
  std::optional<double> ram_gb;
  std::optional<std::string> storage;
  std::optional<std::string> target;
  std::optional<std::uint64_t> version;
  std::optional<std::string> etag;
};

struct DevicesReply {
  std::vector<DeviceRecord> items;
};

// The signed-in account as the front end receives it. The CSRF token stays in the core: the page never uses
// it, so it is always written as null and never reaches page state, storage or copied diagnostics.
struct AccountProfile {
  std::string id;
  std::optional<std::string> email_hint;
  std::optional<std::string> account_code;

  // Copies the three shared values and drops the CSRF token, so a profile has no member that could
  // carry it further.
  static AccountProfile from(const MeReply& me) { return {me.id, me.email_hint, me.account_code}; }
};

// Each reader takes the complete body text and returns either the decoded reply or the decoder's
// error.
[[nodiscard]] json::Result<ApiErrorReply> read_api_error_reply(std::string_view body);
[[nodiscard]] json::Result<NativeStartReply> read_native_start_reply(std::string_view body);
[[nodiscard]] json::Result<TokenReply> read_token_reply(std::string_view body);
[[nodiscard]] json::Result<MeReply> read_me_reply(std::string_view body);
[[nodiscard]] json::Result<AuthStatusReply> read_auth_status_reply(std::string_view body);
[[nodiscard]] json::Result<FollowsReply> read_follows_reply(std::string_view body);
[[nodiscard]] json::Result<DevicesReply> read_devices_reply(std::string_view body);

// The writers append to `out` and keep what it already holds, so a caller can build a larger
// document around them.
void write_account_profile(const AccountProfile& profile, std::string& out);
void write_follow_item(const FollowItem& item, std::string& out);
void write_device_record(const DeviceRecord& record, std::string& out);

}  // namespace quillmere::account

namespace quillmere::json {

using account::AccountProfile;
using account::ApiErrorReply;
using account::AuthStatusReply;
using account::DeviceRecord;
using account::DevicesReply;
using account::FollowItem;
using account::FollowsReply;
using account::MeReply;
using account::NativeStartReply;
using account::TokenReply;

// The specialisations tie the camelCase wire keys to the snake_case members. In each record here
// the second Positional number equals the number of listed fields, so a new field changes both. A
// field without Read::optional is a required key.
template <>
struct Schema<ApiErrorReply> {
  static constexpr auto value = record<ApiErrorReply>("ApiErrorReply", Positional{1, 1}, Unknown::skip,
                                                      field<&ApiErrorReply::error>("error", Read::optional));
};

template <>
struct Schema<NativeStartReply> {
  static constexpr auto value =
      record<NativeStartReply>("NativeStartReply", Positional{2, 2}, Unknown::skip,
                               field<&NativeStartReply::authorization_url>("authorizationUrl"),
                               field<&NativeStartReply::transaction_id>("transactionId"));
};

template <>
struct Schema<TokenReply> {
  static constexpr auto value = record<TokenReply>(
      "TokenReply", Positional{3, 3}, Unknown::skip, field<&TokenReply::access_token>("accessToken"),
      field<&TokenReply::refresh_token>("refreshToken"), field<&TokenReply::expires_in>("expiresIn"));
};

// `id` is the one required key of the four, hence the 1 and 4.
template <>
struct Schema<MeReply> {
  static constexpr auto value =
      record<MeReply>("MeReply", Positional{1, 4}, Unknown::skip, field<&MeReply::id>("id"),
                      field<&MeReply::email_hint>("emailHint", Read::optional),
                      field<&MeReply::account_code>("accountCode", Read::optional),
                      field<&MeReply::csrf_token>("csrfToken", Read::optional));
};

template <>
struct Schema<AuthStatusReply> {
  static constexpr auto value = record<AuthStatusReply>("AuthStatusReply", Positional{2, 2}, Unknown::skip,
                                                        field<&AuthStatusReply::enabled>("enabled"),
                                                        field<&AuthStatusReply::native_login>("nativeLogin"));
};

// Stands ahead of the FollowsReply schema because an explicit specialisation must be declared
// before anything instantiates it. The same keys serve reading and writing, so renaming one
// changes both documents.
template <>
struct Schema<FollowItem> {
  static constexpr auto value = record<FollowItem>("FollowItem", Positional{1, 2}, Unknown::skip,
                                                   field<&FollowItem::project_id>("projectId"),
                                                   field<&FollowItem::version>("version", Read::optional));
};

template <>
struct Schema<FollowsReply> {
  static constexpr auto value = record<FollowsReply>("FollowsReply", Positional{1, 1}, Unknown::skip,
                                                     field<&FollowsReply::items>("items"));
};

// Two required keys out of ten. This schema also drives write_device_record, so a key renamed here
// changes what is written as well as what is accepted, and it must stay ahead of DevicesReply,
// whose elements use it.
template <>
struct Schema<DeviceRecord> {
  static constexpr auto value = record<DeviceRecord>(
      "DeviceRecord", Positional{2, 10}, Unknown::skip, field<&DeviceRecord::id>("id"),
      field<&DeviceRecord::name>("name"), field<&DeviceRecord::cpu>("cpu", Read::optional),
      field<&DeviceRecord::gpu>("gpu", Read::optional),
      field<&DeviceRecord::vram_gb>("vramGb", Read::optional),
      field<&DeviceRecord::ram_gb>("ramGb", Read::optional),
      field<&DeviceRecord::storage>("storage", Read::optional),
      field<&DeviceRecord::target>("target", Read::optional),
      field<&DeviceRecord::version>("version", Read::optional),
      field<&DeviceRecord::etag>("etag", Read::optional));
};

template <>
struct Schema<DevicesReply> {
  static constexpr auto value = record<DevicesReply>("DevicesReply", Positional{1, 1}, Unknown::skip,
                                                     field<&DevicesReply::items>("items"));
};

// Written by hand for the fixed null in place of the CSRF token.
template <>
struct Codec<AccountProfile> {
  // A profile is only ever produced from a MeReply, so decoding one is answered with an error
  // whatever the value holds.
  static Result<AccountProfile> read(const Value&) { return std::unexpected(Error{"not read from JSON"}); }
  static void write(const AccountProfile& p, std::string& out) { account::write_account_profile(p, out); }
};

}  // namespace quillmere::json
