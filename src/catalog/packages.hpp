// The packages document of "/api/v1/launcher/builds/{id}/packages": the release on offer, its files with
// their runtime recipes and hardware variants, the earlier releases and the fallback note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/codecs.hpp"
#include "json/schema.hpp"

namespace quillmere::catalog {

// The JSON spellings stand in the Variants table below, so a value added here needs its own pair
// there.
enum class RuntimeFormat : std::uint8_t { exe, zip };

// Of the three members only kind has no defaulted reading in the schema; either string can be
// missing, and code has to test it before use.
struct GameDirMode {
  std::string kind;
  std::optional<std::string> relative_path;
  std::optional<std::string> environment_variable;
};

// A missing key leaves the optional strings unset, but it turns the two lists into empty ones, so
// a user of the recipe can't tell a list that was not sent from one sent empty.
struct RuntimeRecipe {
  std::optional<std::string> save_profile;
  std::optional<std::string> game_process;
  std::vector<std::string> launch_options;
  RuntimeFormat format = RuntimeFormat::exe;
  std::optional<std::string> working_directory;
  std::vector<std::string> arguments;
};

// An empty device_ids stands for a missing key as well as for an empty list, because the schema
// reads the key as defaulted and leaves it out when the list is empty.
struct PackageGpu {
  std::uint16_t vendor_id = 0;
  std::vector<std::uint16_t> device_ids;
};

struct PackageVariant {
  std::string id;
  std::optional<std::string> target;
  std::vector<PackageGpu> gpus;
};

// The file carries two identifiers from separate keys: asset_id is text and id is a signed 64-bit
// number, so one can't be used in place of the other.
struct PackageFile {
  std::string asset_id;
  std::int64_t id = 0;
  std::string name;
  std::int64_t bytes = 0;
  std::int64_t estimated_extracted_bytes = 0;
  std::string digest;
  bool guided = false;
  bool supplement = false;
  std::string label;
  std::vector<std::string> verified_entries;
  std::string game_base;
  GameDirMode game_dir_mode;
  // An absent recipe differs from a recipe with default values: test the optional before reading
  // format or arguments.
  std::optional<RuntimeRecipe> runtime;
  std::optional<PackageVariant> variant;
  std::vector<std::string> urls;
};

struct FallbackRelease {
  std::string latest_version;
  std::string verified_at;
  std::string reason;
};

// Earlier releases hold the same PackageFile records as the current one, so the URL check in that
// schema covers their files too.
struct PackageRelease {
  std::string release_id;
  std::string version;
  std::string published_at;
  std::vector<PackageFile> files;
};

// The current release lies flat in this struct as release_id, version, published_at and files,
// while the earlier ones are PackageRelease records. Code that treats them alike has to gather
// those four members itself.
struct PackagesResponse {
  std::optional<std::string> unavailable_reason;
  std::optional<FallbackRelease> fallback;
  // The schema ties check_schema_version to this field. The 8-bit type holds 0 to 255, and the 1
  // here is the value of a response built in code.
  std::uint8_t schema_version = 1;
  std::string build_id;
  std::string build_name;
  PackageAvailability availability = PackageAvailability::available;
  std::string release_id;
  bool shared_project = false;
  std::string version;
  std::string published_at;
  std::string trust_tier;
  bool stale = false;
  std::vector<PackageFile> files;
  std::string manifest_signature;
  std::optional<std::string> legacy_variant_id;
  std::vector<PackageRelease> older_releases;
};

inline constexpr std::string_view package_url_message = "package URL must be HTTPS without credentials";

// Every download address is HTTPS without a user name or password (the strings are kept as sent).
json::Result<void> check_package_urls(const std::vector<std::string>& urls);

[[nodiscard]] json::Result<PackagesResponse> read_packages_response(std::string_view body);

}  // namespace quillmere::catalog

namespace quillmere::json {

template <>
struct Variants<catalog::RuntimeFormat> {
  // The strings are wrapped in std::string_view because std::pair would otherwise deduce a plain
  // character pointer. The array takes its length from the pairs, so adding one needs no other
  // change.
  static constexpr std::array value = {
      std::pair{std::string_view("exe"), catalog::RuntimeFormat::exe},
      std::pair{std::string_view("zip"), catalog::RuntimeFormat::zip},
  };
};

// The specialisations below run from the inner types to the outer ones. Keep that order: C++
// requires an explicit specialisation to be declared before a use that would instantiate the
// template.
template <>
struct Schema<catalog::GameDirMode> {
  using T = catalog::GameDirMode;
  using Text = catalog::PresentOptional<std::string>;
  // Both strings go through the PresentOptional codec with a defaulted read, unlike other optional
  // strings here such as "target", which use the plain codec with an optional read.
  static constexpr auto value = record<T>(
      "GameDirMode", {1, 3}, Unknown::skip, field<&T::kind>("kind"),
      field<&T::relative_path, Text>("relativePath", Read::defaulted, Write::omit_if_absent),
      field<&T::environment_variable, Text>("environmentVariable", Read::defaulted, Write::omit_if_absent));
};

template <>
struct Schema<catalog::RuntimeRecipe> {
  using T = catalog::RuntimeRecipe;
  // The two lists are written differently: an empty launchOptions is left out, while arguments
  // appears even when empty.
  static constexpr auto value =
      record<T>("RuntimeRecipe", {4, 6}, Unknown::skip,
                field<&T::save_profile>("saveProfile", Read::optional, Write::omit_if_absent),
                field<&T::game_process>("gameProcess", Read::optional, Write::omit_if_absent),
                field<&T::launch_options>("launchOptions", Read::defaulted, Write::omit_if_empty),
                field<&T::format>("format"),
                field<&T::working_directory>("workingDirectory", Read::optional, Write::omit_if_absent),
                field<&T::arguments>("arguments", Read::defaulted, Write::always));
};

template <>
struct Schema<catalog::PackageGpu> {
  using T = catalog::PackageGpu;
  static constexpr auto value =
      record<T>("PackageGpu", {1, 2}, Unknown::skip, field<&T::vendor_id>("vendorId"),
                field<&T::device_ids>("deviceIds", Read::defaulted, Write::omit_if_empty));
};

template <>
struct Schema<catalog::PackageVariant> {
  using T = catalog::PackageVariant;
  static constexpr auto value = record<T>("PackageVariant", {1, 3}, Unknown::skip, field<&T::id>("id"),
                                          field<&T::target>("target", Read::optional, Write::omit_if_absent),
                                          field<&T::gpus>("gpus", Read::defaulted, Write::omit_if_empty));
};

template <>
struct Schema<catalog::PackageFile> {
  using T = catalog::PackageFile;
  // The check is attached to the urls field itself, so it goes wherever a PackageFile is nested:
  // in the response's files and in those of each older release.
  static constexpr auto value =
      record<T>("PackageFile", {15, 15}, Unknown::skip, field<&T::asset_id>("assetId"), field<&T::id>("id"),
                field<&T::name>("name"), field<&T::bytes>("bytes"),
                field<&T::estimated_extracted_bytes>("estimatedExtractedBytes"), field<&T::digest>("digest"),
                field<&T::guided>("guided"), field<&T::supplement>("supplement"), field<&T::label>("label"),
                field<&T::verified_entries>("verifiedEntries"), field<&T::game_base>("gameBase"),
                field<&T::game_dir_mode>("gameDirMode"),
                field<&T::runtime>("runtime", Read::optional, Write::omit_if_absent),
                field<&T::variant>("variant", Read::optional, Write::omit_if_absent),
                field<&T::urls>("urls", Read::required, Write::always, &catalog::check_package_urls));
};

template <>
struct Schema<catalog::FallbackRelease> {
  using T = catalog::FallbackRelease;
  static constexpr auto value =
      record<T>("FallbackRelease", {3, 3}, Unknown::skip, field<&T::latest_version>("latestVersion"),
                field<&T::verified_at>("verifiedAt"), field<&T::reason>("reason"));
};

template <>
struct Schema<catalog::PackageRelease> {
  using T = catalog::PackageRelease;
  static constexpr auto value = record<T>("PackageRelease", {4, 4}, Unknown::skip,
                                          field<&T::release_id>("releaseId"), field<&T::version>("version"),
                                          field<&T::published_at>("publishedAt"), field<&T::files>("files"));
};

template <>
struct Schema<catalog::PackagesResponse> {
  using T = catalog::PackagesResponse;
  // Sixteen fields are listed, and the fourteenth, manifestSignature, is the last one without an
  // optional or defaulted read; the pair holds these two positions. Adding or moving a field means
  // checking both numbers.
  static constexpr auto value = record<T>(
      "PackagesResponse", {14, 16}, Unknown::skip,
      field<&T::unavailable_reason>("unavailableReason", Read::optional, Write::omit_if_absent),
      field<&T::fallback>("fallback", Read::optional, Write::omit_if_absent),
      field<&T::schema_version>("schemaVersion", Read::required, Write::always,
                                &catalog::check_schema_version),
      field<&T::build_id>("buildId"), field<&T::build_name>("buildName"),
      field<&T::availability>("availability"), field<&T::release_id>("releaseId"),
      field<&T::shared_project>("sharedProject"), field<&T::version>("version"),
      field<&T::published_at>("publishedAt"), field<&T::trust_tier>("trustTier"), field<&T::stale>("stale"),
      field<&T::files>("files"), field<&T::manifest_signature>("manifestSignature"),
      field<&T::legacy_variant_id>("legacyVariantId", Read::optional, Write::omit_if_absent),
      field<&T::older_releases>("olderReleases", Read::defaulted, Write::omit_if_empty));
};

}  // namespace quillmere::json
