/*
 * Builds the JSON body for a batch of usage events and posts it to the statistics service. It
 * keeps no state between calls: a batch is either refused by size, answered with the reply's
 * status or reported as unavailable.
 */
#include "services/telemetry/launcher_telemetry.hpp"
#include "services/telemetry/telemetry_codes.hpp"

#include <chrono>

#include "json/write.hpp"
#include "services/telemetry/https_post.hpp"

namespace quillmere::services {

std::string telemetry_request_body(const TelemetryBatch& batch) {
  std::string out = R"({"distribution":"website","events":[)";
  // The comma goes before each event but the first, so an empty batch yields "events":[].
  bool first = true;
  for (const UsageEvent& e : batch.events) {
    if (!first) out.push_back(',');
    first = false;
    out += R"({"action":)";
    json::write_string(e.action, out);
    out += R"(,"at":)";
    json::write_unsigned(e.at, out);
    out += R"(,"id":)";
    json::write_string(e.id, out);
    out += R"(,"version":)";
    json::write_string(e.version, out);
    out.push_back('}');
  }
  out += R"(],"installId":)";
  json::write_string(batch.install_id, out);
  out += R"(,"releaseChannel":"prod"})";
  return out;
}

std::expected<std::uint16_t, std::string> send_launcher_telemetry(const net::ClientSettings& client,
                                                                  const std::string& origin,
                                                                  const TelemetryBatch& batch) {
  // A batch of 24 goes out; one of 25 gets 403 here, which the caller cannot tell from a 403 sent
  // by the service.
  if (batch.events.size() >= telemetry_event_limit) return 403;
  // One attempt only: the page owns the retries and knows when the batch is worth sending again.
  auto status = post_json(client, origin + std::string(telemetry_path), telemetry_request_body(batch),
                          std::chrono::seconds(20));
  // Time-outs and other transfer failures share one code; the detail in PostFailure is dropped.
  if (!status) return std::unexpected(std::string(telemetry_codes::unavailable));
  return *status;
}

}  // namespace quillmere::services
