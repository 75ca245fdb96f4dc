// Forwarding of one batch of anonymous usage events to the statistics service.
//
// The page keeps consent, the install id, the queue and the retries; this side keeps nothing. It refuses
// oversized batches without a request, adds the two fixed fields and answers the reply's status, whatever
// it is, so the page can decide whether to drop the batch or try again.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "json/schema.hpp"
#include "net/http_client.hpp"

namespace quillmere::services {

struct UsageEvent {
  std::string id;
  std::string action;
  std::uint64_t at = 0;  // milliseconds since 1970, not interpreted here
  std::string version;
};

struct TelemetryBatch {
  std::string install_id;
  std::vector<UsageEvent> events;
};

// The page sends at most 24 events a batch; a batch that reaches this count is never sent.
inline constexpr std::size_t telemetry_event_limit = 25;
inline constexpr std::string_view telemetry_path = "/api/launcher-telemetry";

// The request body: four keys in byte order ("distribution", "events", "installId", "releaseChannel"), each
// event with its keys in byte order, no whitespace. Keys the page added are not forwarded.
[[nodiscard]] std::string telemetry_request_body(const TelemetryBatch& batch);

// POSTs the batch to `origin` + the telemetry path. Answers the reply's status, 403 for a batch of 25 or more
// events (without any request), or "telemetry-unavailable" when no reply came.
[[nodiscard]] std::expected<std::uint16_t, std::string> send_launcher_telemetry(
    const net::ClientSettings& client, const std::string& origin, const TelemetryBatch& batch);

}  // namespace quillmere::services

namespace quillmere::json {

template <>
struct Schema<services::UsageEvent> {
  static constexpr auto value = record<services::UsageEvent>(
      "UsageEvent", Positional{4, 4}, Unknown::skip, field<&services::UsageEvent::id>("id"),
      field<&services::UsageEvent::action>("action"), field<&services::UsageEvent::at>("at"),
      field<&services::UsageEvent::version>("version"));
};

template <>
struct Schema<services::TelemetryBatch> {
  static constexpr auto value = record<services::TelemetryBatch>(
      "Batch", Positional{2, 2}, Unknown::skip, field<&services::TelemetryBatch::install_id>("installId"),
      field<&services::TelemetryBatch::events>("events"));
};

}  // namespace quillmere::json
