// Frame rates of a session: read from a log line or a window title, gathered into one-second bins, and
// summed up at the end into the run report's measurement. The first 120 s after the first sample are the
// warm-up, left out when at least one second of bins follows them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "playtests/run_report.hpp"

namespace quillmere::managed {

enum class FpsSource : std::uint8_t { none = 0, engine = 1, title = 2 };

// A frame rate from 0 to 2000 stated by an already lower-cased line or title, or none.
[[nodiscard]] std::optional<double> parse_fps_line(std::string_view s);
// The same for a log line whose words are known: `holds_frame_times` says whether it holds "frame times:"
// (the log-line parser knows it from the line's marks and spares the search).
[[nodiscard]] std::optional<double> parse_fps_line(std::string_view s, bool holds_frame_times);
// Whether a lower-cased window title is one of the known games showing its frame rate.
[[nodiscard]] bool is_game_fps_title(std::string_view title);

struct FpsAccumulator {
  std::vector<std::array<double, 2>> timeline;
  double weight_sum = 0;
  double weighted_sum = 0;
  std::map<std::uint16_t, double> histogram;
  std::array<double, 4> band_seconds{};
  std::uint32_t bin_count = 0;
  std::uint32_t source_switches = 0;
  std::uint32_t stride = 1;
  std::uint8_t source_mask = 0;
  FpsSource last_source = FpsSource::none;
};

struct FpsSampler {
  std::optional<double> first;
  FpsAccumulator all;
  FpsAccumulator after_warmup;
  double bin_start = 0;
  double bin_mean = 0;
  std::uint32_t bin_count = 0;
  FpsSource bin_source = FpsSource::none;
};

void add_fps_sample(FpsSampler& sampler, double t, double fps, FpsSource source);
void add_fps_bin(FpsAccumulator& acc, double offset, double mean, double weight, FpsSource source);
[[nodiscard]] std::optional<playtests::Metrics> finish_fps_summary(const FpsAccumulator& acc, bool excluded,
                                                                   double span);
// Closes the open bin at `end` (seconds since launch) and answers the summary, or none with less than one
// second of samples.
[[nodiscard]] std::optional<playtests::Metrics> build_session_metrics(FpsSampler sampler, double end);

// Rounded to the nearest whole number, halves away from zero; negative and not-a-number as 0, saturating.
[[nodiscard]] std::uint64_t round_to_u64(double v);

}  // namespace quillmere::managed
