// One build of the catalog (an element of the bootstrap document's `builds`) with its nested records:
// requirements, hardware status, sync record, standing and the project's report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/codecs.hpp"
#include "catalog/packages.hpp"
#include "json/schema.hpp"

namespace quillmere::catalog {

// Variants<BuildKind> further down pairs each enumerator with its JSON text, so a new kind needs
// an entry there as well.
enum class BuildKind : std::uint8_t { leaderboard, archive };

// The flags and sizes start at false and 0, so a requirement left at its default looks the same as
// one stated as false or 0. No member here can say that a value is unknown.
struct BuildRequirements {
  std::string verified_version;
  std::string os;
  bool win11 = false;
  bool avx2 = false;
  bool dx12 = false;
  bool dx12_mesh_shaders = false;
  std::string shader_model;
  bool barycentrics = false;
  bool dxr = false;
  bool nvidia_rtx = false;
  std::uint32_t min_ram_gb = 0;
  std::uint32_t recommended_ram_gb = 0;
  bool ssd_required = false;
  std::uint32_t min_system_free_gb = 0;
};

// Apart from platform and radeon_rdna the members are optionals, so an unset one stays distinct
// from a stated false or 0.
struct HardwareEnvironment {
  std::string platform;
  std::optional<bool> d3d12_runtime;
  // An entry holds 0 to 255. A missing list and an empty one end up alike, because the schema
  // pairs a defaulted read with omit_if_empty on writing.
  std::vector<std::uint8_t> radeon_rdna;
  std::optional<bool> flatpak;
  std::optional<bool> resizable_bar;
  std::optional<std::uint32_t> extra_disk_gb;
};

// origin and state are plain strings, not enumerations, so the type itself puts no limit on their
// text.
struct HardwareStatus {
  std::optional<HardwareEnvironment> environment;
  std::string origin;
  std::string state;
  std::vector<std::string> reasons;
  std::vector<std::string> disputed_fields;
  std::vector<std::string> uncovered;
  std::optional<std::string> expires_at;
};

// Each member has a resting value, so an empty JSON object still gives a full record: five
// optionals unset and three flags false.
struct ProjectSync {
  std::optional<std::string> package_issue_code;
  std::optional<FallbackRelease> fallback;
  bool checking = false;
  std::optional<std::string> rule_source;
  std::optional<std::string> package_version;
  bool hardware_review = false;
  bool package_review = false;
  std::optional<std::string> package_watch;
};

struct BuildStanding {
  double score = 0;
  // An unset fps or reports holds no figure, which is not the same as a figure of 0. The schema
  // keeps that difference visible in the output.
  std::optional<double> fps;
  std::optional<std::uint32_t> reports;
  std::string rt;
};

// This record has no optional member of its own. A build without a report is expressed one level
// up, by an empty LauncherBuild::project_report.
struct BuildReport {
  std::string build;
  std::string tested_on;
  std::string setup;
  std::vector<std::string> works;
  std::vector<std::string> blocks;
};

// Holds its nested records by value, so copying a build copies its strings, lists and records too.
struct LauncherBuild {
  std::optional<HardwareStatus> hardware_status;
  std::optional<ProjectSync> sync;
  std::string build_id;
  std::string project_id;
  std::string name;
  BuildKind kind = BuildKind::leaderboard;
  std::uint32_t rank = 0;
  std::string stage;
  std::string stage_code;
  std::string game_base;
  std::string project_description;
  std::string project_url;
  std::string release_url;
  PackageAvailability package_availability = PackageAvailability::available;
  bool has_managed_packages = false;
  // Dropped from the output when false, unlike has_managed_packages, which carries no omit rule.
  // Whoever reads the JSON must take a missing upstreamManaged as false.
  bool upstream_managed = false;
  BuildRequirements requirements;
  std::optional<BuildStanding> standing;
  std::optional<BuildReport> project_report;
};

}  // namespace quillmere::catalog

namespace quillmere::json {

// Ties the JSON spelling to the enumerator by name, not by number, so reordering the enumerators
// leaves the document text unchanged.
template <>
struct Variants<catalog::BuildKind> {
  static constexpr std::array value = {
      std::pair{std::string_view("leaderboard"), catalog::BuildKind::leaderboard},
      std::pair{std::string_view("archive"), catalog::BuildKind::archive},
  };
};

template <>
struct Schema<catalog::BuildRequirements> {
  using T = catalog::BuildRequirements;
  // The second number of the pair equals the count of field entries, here 14, and the same holds
  // for the other records in this header, so adding or removing a field means revisiting it.
  // verifiedVersion, dx12, barycentrics and dxr are defaulted on read and left out when empty or
  // false; the other ten entries carry no such rule.
  static constexpr auto value = record<T>(
      "BuildRequirements", {14, 14}, Unknown::skip,
      field<&T::verified_version>("verifiedVersion", Read::defaulted, Write::omit_if_empty),
      field<&T::os>("os"), field<&T::win11>("win11"), field<&T::avx2>("avx2"),
      field<&T::dx12>("dx12", Read::defaulted, Write::omit_if_false),
      field<&T::dx12_mesh_shaders>("dx12MeshShaders"), field<&T::shader_model>("shaderModel"),
      field<&T::barycentrics>("barycentrics", Read::defaulted, Write::omit_if_false),
      field<&T::dxr>("dxr", Read::defaulted, Write::omit_if_false), field<&T::nvidia_rtx>("nvidiaRtx"),
      field<&T::min_ram_gb>("minRamGb"), field<&T::recommended_ram_gb>("recommendedRamGb"),
      field<&T::ssd_required>("ssdRequired"), field<&T::min_system_free_gb>("minSystemFreeGb"));
};

template <>
struct Schema<catalog::HardwareEnvironment> {
  using T = catalog::HardwareEnvironment;
  // Only platform is a plain entry. An unset flatpak is left out while a flatpak of false is
  // written, so all three states survive a round trip.
  static constexpr auto value =
      record<T>("HardwareEnvironment", {1, 6}, Unknown::skip, field<&T::platform>("platform"),
                field<&T::d3d12_runtime>("d3d12Runtime", Read::optional, Write::omit_if_absent),
                field<&T::radeon_rdna>("radeonRDNA", Read::defaulted, Write::omit_if_empty),
                field<&T::flatpak>("flatpak", Read::optional, Write::omit_if_absent),
                field<&T::resizable_bar>("resizableBar", Read::optional, Write::omit_if_absent),
                field<&T::extra_disk_gb>("extraDiskGb", Read::optional, Write::omit_if_absent));
};

template <>
struct Schema<catalog::HardwareStatus> {
  using T = catalog::HardwareStatus;
  // The three lists vanish from the output when empty and come back empty when their key is
  // missing, so a round trip does not change them.
  static constexpr auto value =
      record<T>("HardwareStatus", {3, 7}, Unknown::skip,
                field<&T::environment>("environment", Read::optional, Write::omit_if_absent),
                field<&T::origin>("origin"), field<&T::state>("state"),
                field<&T::reasons>("reasons", Read::defaulted, Write::omit_if_empty),
                field<&T::disputed_fields>("disputedFields", Read::defaulted, Write::omit_if_empty),
                field<&T::uncovered>("uncovered", Read::defaulted, Write::omit_if_empty),
                field<&T::expires_at>("expiresAt", Read::optional, Write::omit_if_absent));
};

template <>
struct Schema<catalog::ProjectSync> {
  using T = catalog::ProjectSync;
  // The three flags are defaulted on read but have no omit rule, so a false one is not held back
  // on writing as an unset optional is.
  static constexpr auto value =
      record<T>("ProjectSync", {0, 8}, Unknown::skip,
                field<&T::package_issue_code>("packageIssueCode", Read::optional, Write::omit_if_absent),
                field<&T::fallback>("fallback", Read::optional, Write::omit_if_absent),
                field<&T::checking>("checking", Read::defaulted),
                field<&T::rule_source>("ruleSource", Read::optional, Write::omit_if_absent),
                field<&T::package_version>("packageVersion", Read::optional, Write::omit_if_absent),
                field<&T::hardware_review>("hardwareReview", Read::defaulted),
                field<&T::package_review>("packageReview", Read::defaulted),
                field<&T::package_watch>("packageWatch", Read::optional, Write::omit_if_absent));
};

template <>
struct Schema<catalog::BuildStanding> {
  using T = catalog::BuildStanding;
  // fps and reports use Write::always where the optionals of the hardware and sync records use
  // omit_if_absent. An unset figure therefore keeps its key, and changing the option would change
  // the shape that readers of the output see.
  static constexpr auto value =
      record<T>("BuildStanding", {4, 4}, Unknown::skip, field<&T::score>("score"),
                field<&T::fps>("fps", Read::optional, Write::always),
                field<&T::reports>("reports", Read::optional, Write::always), field<&T::rt>("rt"));
};

template <>
struct Schema<catalog::BuildReport> {
  using T = catalog::BuildReport;
  static constexpr auto value = record<T>("BuildReport", {5, 5}, Unknown::skip, field<&T::build>("build"),
                                          field<&T::tested_on>("testedOn"), field<&T::setup>("setup"),
                                          field<&T::works>("works"), field<&T::blocks>("blocks"));
};

template <>
struct Schema<catalog::LauncherBuild> {
  using T = catalog::LauncherBuild;
  // The JSON key comes from the string, not the member name: project_url is projectURL and
  // release_url is releaseURL. Renaming a member leaves the document alone, while editing a string
  // breaks the match with existing documents. hardwareStatus and sync lose their key when unset;
  // standing and projectReport keep theirs.
  static constexpr auto value = record<T>(
      "LauncherBuild", {19, 19}, Unknown::skip,
      field<&T::hardware_status>("hardwareStatus", Read::optional, Write::omit_if_absent),
      field<&T::sync>("sync", Read::optional, Write::omit_if_absent), field<&T::build_id>("buildId"),
      field<&T::project_id>("projectId"), field<&T::name>("name"), field<&T::kind>("kind"),
      field<&T::rank>("rank"), field<&T::stage>("stage"), field<&T::stage_code>("stageCode"),
      field<&T::game_base>("gameBase"), field<&T::project_description>("projectDescription"),
      field<&T::project_url>("projectURL"), field<&T::release_url>("releaseURL"),
      field<&T::package_availability>("packageAvailability"),
      field<&T::has_managed_packages>("hasManagedPackages"),
      field<&T::upstream_managed>("upstreamManaged", Read::defaulted, Write::omit_if_false),
      field<&T::requirements>("requirements"), field<&T::standing>("standing", Read::optional, Write::always),
      field<&T::project_report>("projectReport", Read::optional, Write::always));
};

}  // namespace quillmere::json
