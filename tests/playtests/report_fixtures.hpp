// Reports as the session code makes them, for the tests of the records, the store and the command.
#pragma once

#include <string>

#include "playtests/run_report.hpp"

namespace quillmere::playtests::fixtures {

// A completed run with every optional field absent except what a submission needs (metrics).
inline RunReport bare_report(std::string id, std::string build_id = "build-a") {
  RunReport r;
  r.id = std::move(id);
  r.submission_id = r.id + "-submission";
  r.created_at = 1'700'000'000'000;
  r.app_version = "1.0.0";
  r.build_id = std::move(build_id);
  r.version = "1.2";
  r.release_id = "rel-1";
  r.asset_id = "asset-1";
  r.role = "game";
  r.result = "completed";
  r.seconds = 600;
  r.source_coverage = "job";
  r.mods = "none_detected";
  r.console_mode = "default";
  return r;
}

inline Metrics sample_metrics() {
  Metrics m;
  m.source = "engine";
  m.warmup = "excluded";
  m.sample_count = 480;
  m.effective_seconds = 480;
  m.avg_fps = 60.0;
  m.median_fps = 59.9;
  m.band_seconds = {0, 5, 100, 375};
  m.series = {{12.5, 59.9}, {24.0, 61.0}};
  return m;
}

inline RunReport measured_report(std::string id, std::string build_id = "build-a") {
  RunReport r = bare_report(std::move(id), std::move(build_id));
  r.metrics = sample_metrics();
  r.hardware = Hardware{"mid", "high", "8-11", "16-31"};
  return r;
}

}  // namespace quillmere::playtests::fixtures
