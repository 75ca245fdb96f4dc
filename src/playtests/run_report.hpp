// One launch attempt of a managed build as the run history keeps it: the report, its FPS measurement and the
// machine's hardware tiers.
//
// There is one text form for the history file and for the page: every key in declared order, no white space,
// an absent optional value written as null. Readers take the object form (unknown keys skipped, except in
// `Hardware`) and the positional array form with exactly one element per field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/schema.hpp"
#include "json/value.hpp"

namespace quillmere::playtests {

struct Hardware {
  std::string cpu_tier;
  std::string gpu_tier;
  std::string vram_bucket;
  std::string ram_bucket;
  friend bool operator==(const Hardware&, const Hardware&) = default;
};

struct Metrics {
  std::string source;
  std::string warmup;
  std::uint32_t sample_count = 0;
  std::uint64_t effective_seconds = 0;
  std::uint64_t missing_seconds = 0;
  std::uint32_t source_switches = 0;
  double avg_fps = 0;
  double median_fps = 0;
  std::array<std::uint64_t, 4> band_seconds{};  // below 20, 20 to 30, 30 to 60, 60 and more
  std::vector<std::array<double, 2>> series;    // [seconds, fps], time-ordered
  friend bool operator==(const Metrics&, const Metrics&) = default;
};

struct RunReport {
  std::string id;
  std::string submission_id;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> first_attempt;
  bool received = false;
  std::optional<json::Value> attempt_payload;
  std::string app_version;
  std::string build_id;
  std::string version;
  std::string release_id;
  std::string asset_id;
  std::optional<std::string> variant_id;
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> entry_code;
  std::string role;
  std::string result;
  std::optional<std::string> category;
  std::uint32_t consecutive = 0;
  std::uint64_t seconds = 0;
  std::optional<std::uint64_t> waiting_seconds;
  std::optional<std::uint64_t> gaming_seconds;
  std::optional<std::uint64_t> peak_job_bytes;
  std::optional<std::uint64_t> peak_working_set;
  std::optional<std::uint32_t> peak_ram_pct;
  std::optional<std::uint32_t> peak_vram_mb;
  std::string source_coverage;
  std::optional<Metrics> metrics;
  std::string mods;
  std::string console_mode;
  std::optional<Hardware> hardware;
  std::optional<std::string> gpu;
  std::optional<std::string> scene;
  std::optional<std::string> resolution;
  std::optional<std::string> upscale;
  std::optional<std::string> frame_gen;
  std::optional<bool> rt_enabled;
  std::optional<std::string> settings_hash;
  friend bool operator==(const RunReport&, const RunReport&) = default;
};

// A fixed-length JSON array of one element type ("invalid length" for any other length).
template <class T, std::size_t N>
struct FixedArrayCodec {
  static json::Result<std::array<T, N>> read(const json::Value& v) {
    if (!v.is_array())
      return std::unexpected(json::invalid_type(v, "an array of length " + std::to_string(N)));
    const json::Array& items = v.as_array();
    if (items.size() != N) {
      return std::unexpected(json::invalid_length(items.size(), "an array of length " + std::to_string(N)));
    }
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto item = json::Codec<T>::read(items[i]);
      if (!item) return std::unexpected(std::move(item.error()));
      out[i] = *item;
    }
    return out;
  }
  static void write(const std::array<T, N>& items, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < N; ++i) {
      if (i != 0) out.push_back(',');
      json::Codec<T>::write(items[i], out);
    }
    out.push_back(']');
  }
};

struct SeriesCodec {
  static json::Result<std::vector<std::array<double, 2>>> read(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<std::array<double, 2>> out;
    out.reserve(v.as_array().size());
    for (const json::Value& item : v.as_array()) {
      auto point = FixedArrayCodec<double, 2>::read(item);
      if (!point) return std::unexpected(std::move(point.error()));
      out.push_back(*point);
    }
    return out;
  }
  static void write(const std::vector<std::array<double, 2>>& series, std::string& out) {
    out.push_back('[');
    bool first = true;
    for (const auto& point : series) {
      if (!first) out.push_back(',');
      first = false;
      FixedArrayCodec<double, 2>::write(point, out);
    }
    out.push_back(']');
  }
};

// The machine's tiers as a JSON object value, keys in ascending byte order like every object value built in
// memory (cpuTier, gpuTier, ramBucket, vramBucket).
[[nodiscard]] json::Value hardware_to_value(const Hardware& hardware);

// The compact text of a report (the same bytes the history file holds for it).
[[nodiscard]] std::string serialize_run_report(const RunReport& report);
void serialize_run_report(const RunReport& report, std::string& out);

// How often the same failure of the same installed version has now happened in a row, from the stored
// reports (newest first): 0 for a report that is neither "failed" nor "not-started", at most 9999.
[[nodiscard]] std::uint32_t next_consecutive(const RunReport& report, const std::vector<RunReport>& stored);

}  // namespace quillmere::playtests

namespace quillmere::json {

template <>
struct Schema<playtests::Hardware> {
  using T = playtests::Hardware;
  static constexpr auto value =
      record<T>("Hardware", Positional{4, 4}, Unknown::refuse, field<&T::cpu_tier>("cpuTier"),
                field<&T::gpu_tier>("gpuTier"), field<&T::vram_bucket>("vramBucket"),
                field<&T::ram_bucket>("ramBucket"));
};

template <>
struct Schema<playtests::Metrics> {
  using T = playtests::Metrics;
  static constexpr auto value = record<T>(
      "Metrics", Positional{10, 10}, Unknown::skip, field<&T::source>("source"), field<&T::warmup>("warmup"),
      field<&T::sample_count>("sampleCount"), field<&T::effective_seconds>("effectiveSeconds"),
      field<&T::missing_seconds>("missingSeconds", Read::defaulted),
      field<&T::source_switches>("sourceSwitches", Read::defaulted), field<&T::avg_fps>("avgFps"),
      field<&T::median_fps>("medianFps"),
      field<&T::band_seconds, playtests::FixedArrayCodec<std::uint64_t, 4>>("bandSeconds"),
      field<&T::series, playtests::SeriesCodec>("series"));
};

template <>
struct Schema<playtests::RunReport> {
  using T = playtests::RunReport;
  static constexpr Read opt = Read::optional;
  static constexpr auto value = record<T>(
      "RunReport", Positional{37, 37}, Unknown::skip, field<&T::id>("id"),
      field<&T::submission_id>("submissionId"), field<&T::created_at>("createdAt"),
      field<&T::first_attempt>("firstAttempt", opt), field<&T::received>("received", Read::defaulted),
      field<&T::attempt_payload>("attemptPayload", opt), field<&T::app_version>("appVersion"),
      field<&T::build_id>("buildId"), field<&T::version>("version"), field<&T::release_id>("releaseId"),
      field<&T::asset_id>("assetId"), field<&T::variant_id>("variantId", opt), field<&T::code>("code", opt),
      field<&T::entry_code>("entryCode", opt), field<&T::role>("role"), field<&T::result>("result"),
      field<&T::category>("category", opt), field<&T::consecutive>("consecutive"),
      field<&T::seconds>("seconds"), field<&T::waiting_seconds>("waitingSeconds", opt),
      field<&T::gaming_seconds>("gamingSeconds", opt), field<&T::peak_job_bytes>("peakJobBytes", opt),
      field<&T::peak_working_set>("peakWorkingSet", opt), field<&T::peak_ram_pct>("peakRamPct", opt),
      field<&T::peak_vram_mb>("peakVramMb", opt), field<&T::source_coverage>("sourceCoverage"),
      field<&T::metrics>("metrics", opt), field<&T::mods>("mods"), field<&T::console_mode>("consoleMode"),
      field<&T::hardware>("hardware", opt), field<&T::gpu>("gpu", opt), field<&T::scene>("scene", opt),
      field<&T::resolution>("resolution", opt), field<&T::upscale>("upscale", opt),
      field<&T::frame_gen>("frameGen", opt), field<&T::rt_enabled>("rtEnabled", opt),
      field<&T::settings_hash>("settingsHash", opt));
};

}  // namespace quillmere::json
