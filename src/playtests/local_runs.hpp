// A build's run-history document: the recording switch and at most ten reports, newest first.
//
// The file and the page get the same compact form with all three keys; `shaderStatus` is filled only in the
// page's copy (the state of the build's running session) and is always null in the file, because it is never
// read back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json/schema.hpp"
#include "playtests/run_report.hpp"

namespace quillmere::playtests {

inline constexpr std::size_t max_stored_reports = 10;

struct LocalRuns {
  bool recording = true;
  std::vector<RunReport> reports;
  std::optional<std::string> shader_status;
  friend bool operator==(const LocalRuns&, const LocalRuns&) = default;
};

}  // namespace quillmere::playtests

namespace quillmere::json {

template <>
struct Codec<playtests::LocalRuns> {
  struct Stored {
    bool recording = true;
    std::vector<playtests::RunReport> reports;
  };
  static Result<playtests::LocalRuns> read(const Value& v);
  static void write(const playtests::LocalRuns& runs, std::string& out);
};

template <>
struct Schema<Codec<playtests::LocalRuns>::Stored> {
  using T = Codec<playtests::LocalRuns>::Stored;
  static constexpr auto value = record<T>("LocalRuns", Positional{2, 2}, Unknown::skip,
                                          field<&T::recording>("recording"), field<&T::reports>("reports"));
};

inline Result<playtests::LocalRuns> Codec<playtests::LocalRuns>::read(const Value& v) {
  auto stored = Codec<Stored>::read(v);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return playtests::LocalRuns{stored->recording, std::move(stored->reports), std::nullopt};
}

inline void Codec<playtests::LocalRuns>::write(const playtests::LocalRuns& runs, std::string& out) {
  out.append("{\"recording\":");
  Codec<bool>::write(runs.recording, out);
  out.append(",\"reports\":");
  Codec<std::vector<playtests::RunReport>>::write(runs.reports, out);
  out.append(",\"shaderStatus\":");
  Codec<std::optional<std::string>>::write(runs.shader_status, out);
  out.push_back('}');
}

}  // namespace quillmere::json
