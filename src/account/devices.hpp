// The signed-in player's followed projects and registered devices at the service. Every argument is checked
// before any token work or request; then one request with the access token as bearer is sent on the cached
// account client, and its reply becomes the result or one account error code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_session.hpp"
#include "account/service_types.hpp"
#include "json/schema.hpp"

namespace quillmere::account {

struct DeviceDraft {
  std::string name;
  std::optional<std::string> cpu;
  std::optional<std::string> gpu;
  std::optional<double> vram_gb;
  std::optional<double> ram_gb;
  std::optional<std::string> storage;
  std::optional<std::string> target;
};

struct DevicePatch {
  std::string name;
};

// 1 to 256 bytes of ASCII letters, digits, ".", "_" and "-", never "." or "..".
[[nodiscard]] bool is_service_identifier(std::string_view text);
// 1 to 120 bytes of UTF-8 without C0 or C1 control characters (U+0000-U+001F, U+007F-U+009F).
[[nodiscard]] bool is_device_name(std::string_view text);
// 1 to 256 bytes of printable ASCII without the space.
[[nodiscard]] bool is_entity_tag(std::string_view text);
// "invalid-device-name" or "invalid-device-field" for the first rule the draft breaks.
[[nodiscard]] std::expected<void, std::string> validate_device_draft(const DeviceDraft& draft);
// 32 lower-case hexadecimal digits from the system's cryptographic generator.
[[nodiscard]] std::string random_hex_key();

void write_device_draft(const DeviceDraft& draft, std::string& out);
void write_device_patch(const DevicePatch& patch, std::string& out);

[[nodiscard]] std::expected<std::optional<AccountProfile>, std::string> account_me(AccountSession& session);
[[nodiscard]] std::expected<std::vector<FollowItem>, std::string> account_follows(AccountSession& session);
[[nodiscard]] std::expected<void, std::string> account_follow(AccountSession& session,
                                                              std::string_view project_id);
[[nodiscard]] std::expected<void, std::string> account_unfollow(AccountSession& session,
                                                                std::string_view project_id);

[[nodiscard]] std::expected<std::vector<DeviceRecord>, std::string> account_devices(AccountSession& session);
[[nodiscard]] std::expected<DeviceRecord, std::string> account_create_device(
    AccountSession& session, const DeviceDraft& draft, const std::optional<std::string>& idempotency_key);
[[nodiscard]] std::expected<DeviceRecord, std::string> account_update_device(AccountSession& session,
                                                                             std::string_view device_id,
                                                                             const DevicePatch& patch,
                                                                             std::string_view etag);
[[nodiscard]] std::expected<void, std::string> account_delete_device(AccountSession& session,
                                                                     std::string_view device_id,
                                                                     std::string_view etag);

}  // namespace quillmere::account

namespace quillmere::json {

template <>
struct Schema<account::DeviceDraft> {
  using D = account::DeviceDraft;
  static constexpr auto value =
      record<D>("DeviceDraft", Positional{7, 7}, Unknown::skip, field<&D::name>("name"),
                field<&D::cpu>("cpu", Read::optional), field<&D::gpu>("gpu", Read::optional),
                field<&D::vram_gb>("vramGb", Read::optional), field<&D::ram_gb>("ramGb", Read::optional),
                field<&D::storage>("storage", Read::optional), field<&D::target>("target", Read::optional));
};

// The object form through a record; the array form by hand, for its one-element wording.
struct DevicePatchObject {
  std::string name;
};

template <>
struct Schema<DevicePatchObject> {
  static constexpr auto value = record<DevicePatchObject>("DevicePatch", Positional{1, 1}, Unknown::skip,
                                                          field<&DevicePatchObject::name>("name"));
};

template <>
struct Codec<account::DevicePatch> {
  static Result<account::DevicePatch> read(const Value& v) {
    if (!v.is_array()) {
      auto object = Codec<DevicePatchObject>::read(v);
      if (!object) return std::unexpected(std::move(object.error()));
      return account::DevicePatch{std::move(object->name)};
    }
    const Array& items = v.as_array();
    if (items.empty()) return std::unexpected(invalid_length(0, "struct DevicePatch with 1 element"));
    auto name = Codec<std::string>::read(items[0]);
    if (!name) return std::unexpected(std::move(name.error()));
    if (items.size() > 1) return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
    return account::DevicePatch{std::move(*name)};
  }
  static void write(const account::DevicePatch& patch, std::string& out) {
    out.append("{\"name\":");
    write_string(patch.name, out);
    out.push_back('}');
  }
};

}  // namespace quillmere::json
