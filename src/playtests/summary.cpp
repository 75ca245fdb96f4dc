/*
 * Checks the summary of one run against the service's rules and converts it from and to JSON.
 * Decoding and validation are separate steps: read_summary_arg accepts whatever fits the schema,
 * so its result still has to pass validate_summary, which combines the predicates above it. Output
 * comes in two key orders: write_summary follows the schema, summary_to_value sorts. A new field
 * has to be added to the schema, the validation and summary_to_value together.
 */
#include "playtests/summary.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::playtests {

namespace {

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// At most one decimal place passes: 59.9 times 10 rounds to exactly 599, while 59.94 gives about
// 599.4 and differs from its rounded value.
bool is_fps(double value) {
  if (!(value >= 0 && value <= 10000)) return false;  // NaN fails too
  const double tenths = value * 10;
  return tenths == std::round(tenths);
}

// Zero fails, so a summary without samples or effective time is refused; sample_count is held to
// the same range as the seconds.
bool is_seconds(std::uint64_t value) {
  return value >= 1 && value <= max_summary_seconds;
}

}  // namespace

bool is_playtest_id(std::string_view text) {
  if (text.empty() || text.size() > max_playtest_id_bytes) return false;
  // front() relies on the empty check above. Only the first byte is restricted this way: ".x"
  // fails, "x." passes.
  if (text.front() == '-' || text.front() == '.') return false;
  for (char c : text) {
    if (!is_id_byte(c)) return false;
  }
  return true;
}

bool is_allowed_value(std::string_view text, std::initializer_list<std::string_view> allowed) {
  // "unknown" passes for every list, so callers leave it out; an empty text fails unless it is
  // listed.
  if (text == "unknown") return true;
  for (std::string_view a : allowed) {
    if (text == a) return true;
  }
  return false;
}

bool is_canonical_uuid_v4(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  // The length check makes indexes 14 and 19 valid; they hold the first digit of the third and
  // fourth groups.
  const char variant = text[19];
  return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

// Of the identifiers only variant_id may be empty. rt_enabled is not tested, since both its values
// are valid.
bool validate_summary(const Summary& s) {
  return is_canonical_uuid_v4(s.submission_id) && s.schema_version == 1 && is_playtest_id(s.build_id) &&
         is_playtest_id(s.release_id) && (s.variant_id.empty() || is_playtest_id(s.variant_id)) &&
         is_allowed_value(s.hardware.cpu_tier, {"low", "mid", "high", "ultra"}) &&
         is_allowed_value(s.hardware.gpu_tier, {"low", "mid", "high", "ultra"}) &&
         is_allowed_value(s.hardware.vram_bucket, {"0-3", "4-7", "8-11", "12-15", "16+"}) &&
         is_allowed_value(s.hardware.ram_bucket, {"0-7", "8-15", "16-31", "32-63", "64+"}) &&
         is_allowed_value(s.scene, {"city", "indoor", "driving", "mission", "outdoor", "mixed"}) &&
         is_allowed_value(s.console_mode, {"series-s", "series-x", "default"}) &&
         is_allowed_value(s.resolution, {"720p", "900p", "1080p", "1440p", "1600p", "2160p", "other"}) &&
         is_allowed_value(s.upscale, {"off", "dlss", "fsr", "xess", "other"}) &&
         is_allowed_value(s.frame_gen, {"on", "off"}) &&
         is_allowed_value(s.source, {"window", "engine", "mixed"}) &&
         is_allowed_value(s.warmup, {"excluded", "included"}) &&
         is_allowed_value(s.mods, {"none_detected", "detected"}) && is_seconds(s.sample_count) &&
         is_seconds(s.effective_seconds) && is_fps(s.avg_fps) && is_fps(s.median_fps);
}

json::Result<Summary> read_summary_arg(const json::Value& value) {
  return json::decode<Summary>(value);
}

void write_summary(const Summary& summary, std::string& out) {
  json::encode_into(summary, out);
}

json::Value summary_to_value(const Summary& s) {
  json::Object object{
      {"schemaVersion", static_cast<std::uint64_t>(s.schema_version)},
      {"submissionId", s.submission_id},
      {"buildId", s.build_id},
      {"releaseId", s.release_id},
      {"variantId", s.variant_id},
      {"hardware", hardware_to_value(s.hardware)},
      {"scene", s.scene},
      {"consoleMode", s.console_mode},
      {"resolution", s.resolution},
      {"upscale", s.upscale},
      {"frameGen", s.frame_gen},
      {"rtEnabled", s.rt_enabled},
      {"source", s.source},
      {"warmup", s.warmup},
      {"mods", s.mods},
      {"effectiveSeconds", s.effective_seconds},
      {"sampleCount", static_cast<std::uint64_t>(s.sample_count)},
      {"avgFps", s.avg_fps},
      {"medianFps", s.median_fps},
  };
  // Sorting lets the list above follow the struct's order; the result runs from avgFps to warmup.
  // The keys are distinct, so an unstable sort is enough.
  std::sort(object.begin(), object.end(),
            [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return object;
}

}  // namespace quillmere::playtests
