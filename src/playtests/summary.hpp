// The anonymous FPS summary of one completed run, as the page sends it for a playtest submission.
//
// Reading checks only JSON types and widths (every field required, no unknown key); `validate_summary`
// holds the rules of the service: identifiers, the closed value lists, the ranges and one decimal place.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "json/schema.hpp"
#include "json/value.hpp"
#include "playtests/run_report.hpp"

namespace quillmere::playtests {

struct Summary {
  std::uint8_t schema_version = 0;
  std::string submission_id;
  std::string build_id;
  std::string release_id;
  std::string variant_id;  // empty: the run had no variant
  Hardware hardware;
  std::string scene;
  std::string console_mode;
  std::string resolution;
  std::string upscale;
  std::string frame_gen;
  bool rt_enabled = false;
  std::string source;
  std::string warmup;
  std::string mods;
  std::uint64_t effective_seconds = 0;
  std::uint32_t sample_count = 0;
  double avg_fps = 0;
  double median_fps = 0;
  friend bool operator==(const Summary&, const Summary&) = default;
};

inline constexpr std::size_t max_playtest_id_bytes = 201;
inline constexpr std::uint64_t max_summary_seconds = 604'800;  // seven days

// 1 to 201 bytes of ASCII letters, digits, '.', '_' and '-', not starting with '-' or '.'.
[[nodiscard]] bool is_playtest_id(std::string_view text);
// "unknown" or one of `allowed`, byte for byte.
[[nodiscard]] bool is_allowed_value(std::string_view text, std::initializer_list<std::string_view> allowed);
// 36 characters, lower-case hexadecimal in groups 8-4-4-4-12, version 4, variant bits 10.
[[nodiscard]] bool is_canonical_uuid_v4(std::string_view text);
[[nodiscard]] bool validate_summary(const Summary& summary);

// The argument reader the bridge uses for `summary`.
[[nodiscard]] json::Result<Summary> read_summary_arg(const json::Value& value);
// The request body: compact, keys in declared order.
void write_summary(const Summary& summary, std::string& out);
// The payload pinned on the report: an object value, so its keys are in ascending byte order.
[[nodiscard]] json::Value summary_to_value(const Summary& summary);

}  // namespace quillmere::playtests

namespace quillmere::json {

template <>
struct Schema<playtests::Summary> {
  using T = playtests::Summary;
  static constexpr auto value = record<T>(
      "Summary", Positional{19, 19}, Unknown::refuse, field<&T::schema_version>("schemaVersion"),
      field<&T::submission_id>("submissionId"), field<&T::build_id>("buildId"),
      field<&T::release_id>("releaseId"), field<&T::variant_id>("variantId"), field<&T::hardware>("hardware"),
      field<&T::scene>("scene"), field<&T::console_mode>("consoleMode"), field<&T::resolution>("resolution"),
      field<&T::upscale>("upscale"), field<&T::frame_gen>("frameGen"), field<&T::rt_enabled>("rtEnabled"),
      field<&T::source>("source"), field<&T::warmup>("warmup"), field<&T::mods>("mods"),
      field<&T::effective_seconds>("effectiveSeconds"), field<&T::sample_count>("sampleCount"),
      field<&T::avg_fps>("avgFps"), field<&T::median_fps>("medianFps"));
};

}  // namespace quillmere::json
