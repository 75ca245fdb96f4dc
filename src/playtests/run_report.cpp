/*
 * Turns reports and hardware tiers into JSON, and works out a failure streak from the latest
 * stored run that settles it.
 */
#include "playtests/run_report.hpp"

#include <algorithm>

namespace quillmere::playtests {

json::Value hardware_to_value(const Hardware& hardware) {
  return json::Object{
      {"cpuTier", hardware.cpu_tier},
      {"gpuTier", hardware.gpu_tier},
      {"ramBucket", hardware.ram_bucket},
      {"vramBucket", hardware.vram_bucket},
  };
}

void serialize_run_report(const RunReport& report, std::string& out) {
  json::encode_into(report, out);
}

std::string serialize_run_report(const RunReport& report) {
  std::string out;
  serialize_run_report(report, out);
  return out;
}

namespace {

bool is_failure(const std::string& result) {
  return result == "failed" || result == "not-started";
}

bool same_version(const RunReport& a, const RunReport& b) {
  return a.version == b.version && a.release_id == b.release_id && a.asset_id == b.asset_id &&
         a.variant_id == b.variant_id;
}

}  // namespace

std::uint32_t next_consecutive(const RunReport& report, const std::vector<RunReport>& stored) {
  if (!is_failure(report.result)) return 0;
  for (const RunReport& old : stored) {
    // Runs of other versions are passed over, so they neither extend nor break the streak.
    if (!same_version(old, report)) continue;
    // Stopped and unknown runs say nothing about whether the failure still happens.
    if (!is_failure(old.result) && old.result != "completed") continue;
    if (old.result == report.result && old.code == report.code && old.category == report.category) {
      // Capping before adding limits the result to 9999 and rules out overflow: a stored 9999
      // becomes 9998 + 1.
      return std::min<std::uint32_t>(old.consecutive, 9998) + 1;
    }
    // A completed run or a different failure ends the search, and the count starts again.
    return 1;
  }
  return 1;
}

}  // namespace quillmere::playtests
