/*
 * Carries a summary through checks, pinning, sending and receipt, with the returned code telling
 * how far it got. Progress is kept in the history file: each history call takes the lock for
 * itself, so it is not held while the network is in use, and the report is checked again once it
 * is pinned. Reading the groups shares the client, the status rule and the origin but touches no
 * history.
 */
#include "playtests/submission.hpp"

#include <cmath>

#include "bridge/app.hpp"
#include "config/config.hpp"
#include "json/read.hpp"
#include "net/launcher_http.hpp"
#include "playtests/history_store.hpp"

namespace quillmere::playtests {

namespace {

PlaytestCode code(std::string_view c) {
  return PlaytestCode(c);
}

// Milliseconds since 1970; none for a clock set before it.
std::optional<std::uint64_t> now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// One decimal, halves away from zero, as the summary carries it.
double one_decimal(double value) {
  // 143.27 becomes 1432.7, then 1433, then 143.3.
  return std::round(value * 10) / 10;
}

bool optional_matches(std::string_view summary_value, const std::optional<std::string>& report_value) {
  // An absent report value rules nothing out, so the summary may then carry any.
  return !report_value || matches_or_unknown(summary_value, *report_value);
}

// The status rule both requests share; success only for 200.
std::expected<void, PlaytestCode> status_code(std::uint16_t status) {
  if (status == 429) return std::unexpected(code(codes::rate_limited));
  if (status == 400) return std::unexpected(code(codes::invalid_request));
  // Other success codes such as 204 count as unavailable too.
  if (status != 200) return std::unexpected(code(codes::unavailable));
  return {};
}

}  // namespace

PlaytestService playtest_service(const bridge::App& app) {
  PlaytestService service;
  const auto* http = app.states().find<net::LauncherHttp>();
  // Falls back to the configured origin when no LauncherHttp is registered with the app.
  service.origin = http ? http->settings().origin : std::string(config::service_origin);
  return service;
}

bool matches_or_unknown(std::string_view summary_value, std::string_view report_value) {
  return report_value == "unknown" || summary_value == report_value;
}

PlaytestCode map_not_started(PlaytestCode c) {
  return c == codes::invalid_request ? code(codes::not_started) : c;
}

std::expected<void, PlaytestCode> check_summary_against_report(const Summary& summary,
                                                               const RunReport& report, std::uint64_t now) {
  if (!report.metrics) return std::unexpected(code(codes::invalid_request));
  // A first attempt later than now, as after the clock was set back, counts as expired, and
  // testing that first keeps the unsigned subtraction from wrapping. The window's end is
  // exclusive: an age of 2,591,999,999 ms passes, 2,592,000,000 does not.
  if (report.first_attempt &&
      (now < *report.first_attempt || now - *report.first_attempt >= submission_window_ms)) {
    return std::unexpected(code(codes::expired));
  }
  const Metrics& m = *report.metrics;
  // The report's "title" source goes by "window" in a summary; other sources keep their name.
  const std::string_view measured_source = m.source == "title" ? std::string_view("window") : m.source;
  // The order matters where an optional is tested before it is read. A report without a variant
  // must meet an empty variant id, and the FPS figures compare exactly, so a report average of
  // 59.96 accepts only 60.0.
  const bool matches =
      validate_summary(summary) && report.hardware && *report.hardware == summary.hardware &&
      report.result == "completed" && report.settings_hash && !report.settings_hash->empty() &&
      report.role != "unknown" && summary.submission_id == report.submission_id &&
      summary.build_id == report.build_id && summary.release_id == report.release_id &&
      summary.variant_id == report.variant_id.value_or("") && summary.mods == report.mods &&
      summary.console_mode == report.console_mode && optional_matches(summary.scene, report.scene) &&
      optional_matches(summary.resolution, report.resolution) &&
      optional_matches(summary.upscale, report.upscale) &&
      optional_matches(summary.frame_gen, report.frame_gen) &&
      (!report.rt_enabled || *report.rt_enabled == summary.rt_enabled) && summary.source == measured_source &&
      summary.warmup == m.warmup && summary.sample_count == m.sample_count &&
      summary.effective_seconds == m.effective_seconds && summary.avg_fps == one_decimal(m.avg_fps) &&
      summary.median_fps == one_decimal(m.median_fps);
  if (!matches) return std::unexpected(code(codes::invalid_request));
  return {};
}

std::expected<void, PlaytestCode> submit_playtest(const std::filesystem::path& managed_builds,
                                                  const PlaytestService& service, std::string_view report_id,
                                                  const Summary& summary, bool confirmed) {
  if (!confirmed || !validate_summary(summary)) return std::unexpected(code(codes::not_started));
  const json::Value payload = summary_to_value(summary);
  if (managed_builds.empty()) return std::unexpected(code(codes::not_started));
  auto report = find_run_report(managed_builds, summary.build_id, report_id);
  if (!report) return std::unexpected(code(codes::not_started));
  auto now = now_ms();
  if (!now) return std::unexpected(code(codes::not_started));
  if (auto checked = check_summary_against_report(summary, *report, *now); !checked) {
    return std::unexpected(map_not_started(std::move(checked.error())));
  }
  // Made before pinning, so a client that cannot be built does not pin the report or start its
  // window.
  auto client = service.make_client();
  if (!client) return std::unexpected(code(codes::not_started));

  auto pinned = begin_submission_attempt(managed_builds, summary.build_id, report_id, payload);
  if (!pinned) return std::unexpected(code(codes::not_started));
  // The clock is read again because a first pin has just stored its own time; the earlier reading
  // could lie before it and be judged expired.
  now = now_ms();
  if (!now) return std::unexpected(code(codes::unavailable));
  // From here codes are passed on unmapped, because the attempt is already on record.
  if (auto checked = check_summary_against_report(summary, *pinned, *now); !checked) return checked;
  // Comes after the check, so even a received report refuses a summary that is expired or does not
  // match.
  if (pinned->received) return {};

  net::HttpRequest request;
  request.url = service.origin + std::string(playtests_path);
  request.headers = {{"Content-Type", "application/json"}};
  request.timeout = service.timeout;
  request.max_body = max_receipt_bytes;
  request.body.emplace();
  write_summary(summary, *request.body);
  // Sent once; on failure the pin stays, and the same summary can be sent again within its window.
  auto reply = (*client)->send(request);
  if (!reply) return std::unexpected(code(codes::unavailable));
  if (auto status = status_code(reply->status); !status) return status;
  auto receipt = json::parse(reply->body);
  if (!receipt) return std::unexpected(code(codes::unavailable));
  const json::Value* received = receipt->find("received");
  const json::Value* id = receipt->find("submissionId");
  // A 200 is not enough: the reply must say true and echo this submission's id.
  if (!received || !received->is_bool() || !received->as_bool() || !id || !id->is_string() ||
      id->as_string() != summary.submission_id) {
    return std::unexpected(code(codes::unavailable));
  }
  // The service has confirmed the summary but the mark was not saved, so a later call may send it
  // again.
  if (!mark_submission_received(managed_builds, summary.build_id, report_id, summary.submission_id)) {
    return std::unexpected(code(codes::receipt_not_saved));
  }
  return {};
}

std::expected<json::Value, PlaytestCode> playtest_groups(const PlaytestService& service,
                                                         std::string_view build_id) {
  if (!is_playtest_id(build_id)) return std::unexpected(code(codes::invalid_request));
  auto client = service.make_client();
  if (!client) return std::unexpected(code(codes::unavailable));
  net::HttpRequest request;
  // A playtest identifier holds only characters that need no escaping in a query.
  request.url = service.origin + std::string(playtests_path) + "?build=" + std::string(build_id);
  request.timeout = service.timeout;
  request.max_body = max_groups_bytes;
  auto reply = (*client)->send(request);
  if (!reply) return std::unexpected(code(codes::unavailable));
  if (auto status = status_code(reply->status); !status) return std::unexpected(std::move(status.error()));
  auto document = json::parse(reply->body);
  if (!document) return std::unexpected(code(codes::unavailable));
  const json::Value* groups = document->find("groups");
  // Only the outer shape is checked; what the groups contain goes to the caller unexamined.
  if (!groups || !groups->is_array()) return std::unexpected(code(codes::unavailable));
  return std::move(*document);
}

}  // namespace quillmere::playtests
