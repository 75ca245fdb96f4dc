// Sending one confirmed FPS summary of a stored run to the maker's service, anonymously, and keeping its
// receipt on the run's report; and reading the service's playtest groups of a build.
//
// A submission is pinned before anything is sent: the first attempt records the summary and the time on the
// report, every later attempt must bring the same summary within 30 days of the first, and once the service
// has confirmed receipt the report is marked and later calls answer without sending. The summary is checked
// against its report before pinning and again after, so only a summary that still describes its run leaves
// the machine. The answers are the six snake_case playtest codes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "net/http_client.hpp"
#include "playtests/playtest_http.hpp"
#include "playtests/run_report.hpp"
#include "playtests/summary.hpp"

namespace quillmere::bridge {
class App;
}

namespace quillmere::playtests {

namespace codes {
inline constexpr std::string_view not_started = "not_started";
inline constexpr std::string_view expired = "expired";
inline constexpr std::string_view invalid_request = "invalid_request";
inline constexpr std::string_view rate_limited = "rate_limited";
inline constexpr std::string_view unavailable = "unavailable";
inline constexpr std::string_view receipt_not_saved = "receipt_not_saved";
inline constexpr std::array all = {not_started,  expired,     invalid_request,
                                   rate_limited, unavailable, receipt_not_saved};
}  // namespace codes

using PlaytestCode = std::string;

inline constexpr std::uint64_t submission_window_ms = 2'592'000'000;  // 30 days
inline constexpr std::size_t max_receipt_bytes = 1024;
inline constexpr std::size_t max_groups_bytes = 1024 * 1024;

// Where the playtest requests go and how their client is made. The program uses the service origin and a
// new playtest client per call; tests shorten the time limit.
struct PlaytestService {
  std::string origin;  // "https://host[:port]", no trailing slash
  std::function<std::expected<std::shared_ptr<net::HttpClient>, std::string>()> make_client =
      playtest_http_client;
  std::chrono::milliseconds timeout = playtest_timeout;
};

// The origin of the catalog requests (the shared service client's), which the playtest requests share.
[[nodiscard]] PlaytestService playtest_service(const bridge::App& app);

// True when the report has no such value ("unknown" included) or the two are equal byte for byte.
[[nodiscard]] bool matches_or_unknown(std::string_view summary_value, std::string_view report_value);
// "invalid_request" becomes "not_started"; every other code is kept.
[[nodiscard]] PlaytestCode map_not_started(PlaytestCode code);
// Whether the summary still describes the report at `now` (milliseconds since 1970): "expired" once the
// window of its first attempt is over (or lies in the future), "invalid_request" for any mismatch.
[[nodiscard]] std::expected<void, PlaytestCode> check_summary_against_report(const Summary& summary,
                                                                             const RunReport& report,
                                                                             std::uint64_t now);

[[nodiscard]] std::expected<void, PlaytestCode> submit_playtest(const std::filesystem::path& managed_builds,
                                                                const PlaytestService& service,
                                                                std::string_view report_id,
                                                                const Summary& summary, bool confirmed);

// The service's groups document as it came (an object whose "groups" is an array), written out again.
[[nodiscard]] std::expected<json::Value, PlaytestCode> playtest_groups(const PlaytestService& service,
                                                                       std::string_view build_id);

}  // namespace quillmere::playtests
