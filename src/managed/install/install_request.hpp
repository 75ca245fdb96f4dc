// The argument `request` of `managed_install` and `managed_discard_download`: one file of one release of one
// build as the page saw it in the packages document, with the player's install choices. Nothing in it is
// trusted: the install job checks every identifier against a freshly fetched catalog and every path before
// use. Decoded from an object by key (unknown keys ignored, null means absent) or an array of its nine values
// in the order below.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "catalog/packages.hpp"
#include "json/schema.hpp"

namespace quillmere::managed {

struct InstallRequest {
  std::optional<catalog::FallbackRelease> accepted_fallback;  // the fallback notice the player confirmed
  std::string build_id;
  std::string release_id;
  std::string asset_id;
  std::string digest;  // as shown in the packages document, "sha256:" allowed
  std::optional<std::string> variant_id;
  std::optional<std::filesystem::path> preferred_root;  // install root of a first install
  std::optional<std::filesystem::path> game_directory;
  double speed_cap_mbps = 0;  // megabits per second; 0 means no cap
};

}  // namespace quillmere::managed

namespace quillmere::json {
template <>
struct Schema<managed::InstallRequest> {
  using R = managed::InstallRequest;
  static constexpr auto value = record<R>(
      "InstallRequest", Positional{9, 9}, Unknown::skip,
      field<&R::accepted_fallback>("acceptedFallback", Read::optional, Write::omit_if_absent),
      field<&R::build_id>("buildId"), field<&R::release_id>("releaseId"), field<&R::asset_id>("assetId"),
      field<&R::digest>("digest"), field<&R::variant_id>("variantId", Read::optional, Write::omit_if_absent),
      field<&R::preferred_root>("preferredRoot", Read::optional, Write::omit_if_absent),
      field<&R::game_directory>("gameDirectory", Read::optional, Write::omit_if_absent),
      field<&R::speed_cap_mbps>("speedCapMbps"));
};
}  // namespace quillmere::json
