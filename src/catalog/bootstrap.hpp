// The bootstrap document of "/api/v1/launcher/bootstrap": the catalog snapshot with the client policy, the
// game bases, the builds, the optional project library, the hardware reference and the news highlights.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/build_entry.hpp"
#include "catalog/codecs.hpp"
#include "catalog/project_library.hpp"
#include "json/schema.hpp"

namespace quillmere::catalog {

// The two optional members can tell a missing value from an empty one: anonymous_playtests has
// three states, unset, false and true. The Schema below attaches no check to the texts, so
// update_urgency is not limited to a fixed set here.
struct ClientPolicy {
  std::optional<bool> anonymous_playtests;
  std::string min_launcher_version;
  std::string latest_launcher_version;
  std::string update_urgency;
  std::optional<std::string> notice;
  std::vector<std::string> revoked_build_ids;
  std::vector<std::string> revoked_digests;
};

// The size has 64 bits, so files of 4 GiB and more can be described.
struct RequiredFile {
  std::string path;
  std::uint64_t min_bytes = 0;
};

// The key that identifies a game is not stored here but in BootstrapResponse::games, so code that
// is passed only a GameBase cannot tell which entry it came from.
struct GameBase {
  std::string name;
  std::string primary_exe;
  std::vector<RequiredFile> required_files;
};

struct HardwareReferenceTarget {
  std::string id;
  std::string label;
  std::uint32_t ram_gb = 0;
  std::uint32_t vram_gb = 0;
  double cpu_score = 0;
  double gpu_score = 0;
};

// There is one synced_at for the whole list; a single target carries no time of its own.
struct HardwareReference {
  std::string synced_at;
  std::vector<HardwareReferenceTarget> targets;
};

// published_at is held as text, like the other times in this header, so code that compares or
// sorts by time must parse it first.
struct NewsHighlight {
  std::string slug;
  std::string title;
  std::optional<std::string> title_language;
  std::string category;
  std::string category_code;
  std::string published_at;
  std::string cover_url;
  std::string web_url;
};

struct BootstrapResponse {
  std::uint8_t schema_version = 1;
  std::string snapshot_id;
  std::string rules_version;
  std::string generated_at;
  std::string source_date;
  bool stale = false;
  ClientPolicy client_policy;
  std::map<std::string, GameBase> games;  // ordered by byte-wise key comparison
  std::vector<LauncherBuild> builds;
  // Unset when there is no library, which keeps a missing library apart from one that is present
  // but empty.
  std::optional<ProjectLibrary> project_library;
  HardwareReference hardware_reference;
  std::vector<NewsHighlight> news_highlights;
};

[[nodiscard]] json::Result<BootstrapResponse> read_bootstrap_response(std::string_view body);

}  // namespace quillmere::catalog

namespace quillmere::json {

template <>
struct Schema<catalog::ClientPolicy> {
  using T = catalog::ClientPolicy;
  // Unknown::skip lets a document carry keys that are not listed here. Both optional keys may be
  // missing on reading, but they differ on writing: an unset anonymous_playtests leaves its key
  // out, while the notice key is written even without a notice. The pair {7, 7} equals the number
  // of fields listed, optional ones included, as the pairs of the other records here do.
  static constexpr auto value = record<T>(
      "ClientPolicy", {7, 7}, Unknown::skip,
      field<&T::anonymous_playtests>("anonymousPlaytests", Read::optional, Write::omit_if_absent),
      field<&T::min_launcher_version>("minLauncherVersion"),
      field<&T::latest_launcher_version>("latestLauncherVersion"), field<&T::update_urgency>("updateUrgency"),
      field<&T::notice>("notice", Read::optional, Write::always),
      field<&T::revoked_build_ids>("revokedBuildIds"), field<&T::revoked_digests>("revokedDigests"));
};

template <>
struct Schema<catalog::RequiredFile> {
  using T = catalog::RequiredFile;
  static constexpr auto value = record<T>("RequiredFile", {2, 2}, Unknown::skip, field<&T::path>("path"),
                                          field<&T::min_bytes>("minBytes"));
};

// A specialization must be declared before its first use, so the record of an element type stands
// before the record that holds it, here RequiredFile before GameBase.
template <>
struct Schema<catalog::GameBase> {
  using T = catalog::GameBase;
  static constexpr auto value =
      record<T>("GameBase", {3, 3}, Unknown::skip, field<&T::name>("name"),
                field<&T::primary_exe>("primaryExe"), field<&T::required_files>("requiredFiles"));
};

template <>
struct Schema<catalog::HardwareReferenceTarget> {
  using T = catalog::HardwareReferenceTarget;
  static constexpr auto value =
      record<T>("HardwareReferenceTarget", {6, 6}, Unknown::skip, field<&T::id>("id"),
                field<&T::label>("label"), field<&T::ram_gb>("ramGb"), field<&T::vram_gb>("vramGb"),
                field<&T::cpu_score>("cpuScore"), field<&T::gpu_score>("gpuScore"));
};

template <>
struct Schema<catalog::HardwareReference> {
  using T = catalog::HardwareReference;
  static constexpr auto value = record<T>("HardwareReference", {2, 2}, Unknown::skip,
                                          field<&T::synced_at>("syncedAt"), field<&T::targets>("targets"));
};

template <>
struct Schema<catalog::NewsHighlight> {
  using T = catalog::NewsHighlight;
  // coverURL and webURL have URL in capitals, unlike the Id and Gb endings of other keys in this
  // header. titleLanguage is left out on writing when unset.
  static constexpr auto value = record<T>(
      "NewsHighlight", {8, 8}, Unknown::skip, field<&T::slug>("slug"), field<&T::title>("title"),
      field<&T::title_language>("titleLanguage", Read::optional, Write::omit_if_absent),
      field<&T::category>("category"), field<&T::category_code>("categoryCode"),
      field<&T::published_at>("publishedAt"), field<&T::cover_url>("coverURL"), field<&T::web_url>("webURL"));
};

template <>
struct Schema<catalog::BootstrapResponse> {
  using T = catalog::BootstrapResponse;
  // Comes last because its fields build on the records above. schemaVersion is the one field in
  // this header with a check function, and its read and write modes are spelled out because the
  // check is the argument after them. The games are written in key order, whatever order they were
  // read in, because the map sorts them; builds and news highlights are vectors and keep theirs.
  static constexpr auto value = record<T>(
      "BootstrapResponse", {12, 12}, Unknown::skip,
      field<&T::schema_version>("schemaVersion", Read::required, Write::always,
                                &catalog::check_schema_version),
      field<&T::snapshot_id>("snapshotId"), field<&T::rules_version>("rulesVersion"),
      field<&T::generated_at>("generatedAt"), field<&T::source_date>("sourceDate"), field<&T::stale>("stale"),
      field<&T::client_policy>("clientPolicy"), field<&T::games>("games"), field<&T::builds>("builds"),
      field<&T::project_library>("projectLibrary", Read::optional, Write::omit_if_absent),
      field<&T::hardware_reference>("hardwareReference"), field<&T::news_highlights>("newsHighlights"));
};

}  // namespace quillmere::json
