/*
 * Binds each service document to the JSON layer: the readers decode a whole body by the schema of
 * their reply type, and the writers append one object to the caller's string without clearing it.
 */
#include "account/service_types.hpp"

namespace quillmere::account {

json::Result<ApiErrorReply> read_api_error_reply(std::string_view body) {
  return json::decode_text<ApiErrorReply>(body);
}
json::Result<NativeStartReply> read_native_start_reply(std::string_view body) {
  return json::decode_text<NativeStartReply>(body);
}
json::Result<TokenReply> read_token_reply(std::string_view body) {
  return json::decode_text<TokenReply>(body);
}
json::Result<MeReply> read_me_reply(std::string_view body) {
  return json::decode_text<MeReply>(body);
}
json::Result<AuthStatusReply> read_auth_status_reply(std::string_view body) {
  return json::decode_text<AuthStatusReply>(body);
}
json::Result<FollowsReply> read_follows_reply(std::string_view body) {
  return json::decode_text<FollowsReply>(body);
}
json::Result<DevicesReply> read_devices_reply(std::string_view body) {
  return json::decode_text<DevicesReply>(body);
}

// The members are appended one by one in a fixed order, with the last one a literal. A profile
// with id `a1` and no other values becomes
// {"id":"a1","emailHint":null,"accountCode":null,"csrfToken":null}.
void write_account_profile(const AccountProfile& profile, std::string& out) {
  out.append("{\"id\":");
  json::encode_into(profile.id, out);
  out.append(",\"emailHint\":");
  json::encode_into(profile.email_hint, out);
  out.append(",\"accountCode\":");
  json::encode_into(profile.account_code, out);
  out.append(",\"csrfToken\":null}");
}

void write_follow_item(const FollowItem& item, std::string& out) {
  json::encode_into(item, out);
}
void write_device_record(const DeviceRecord& record, std::string& out) {
  json::encode_into(record, out);
}

}  // namespace quillmere::account
