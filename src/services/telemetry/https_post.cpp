/*
 * Posts a JSON body through a client built for this one call and passes on the reply's status or
 * the reason there was none.
 */
#include "services/telemetry/https_post.hpp"

namespace quillmere::services {

std::expected<std::uint16_t, PostFailure> post_json(const net::ClientSettings& settings,
                                                    const std::string& url, std::string_view body,
                                                    std::chrono::milliseconds timeout) {
  auto client = net::build_curl_client(settings);
  // No request has been sent at this point, so the failure is not marked as a time-out.
  if (!client) return std::unexpected(PostFailure{false, client.error()});
  net::HttpRequest request;
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.timeout = timeout;
  request.body_for_status = std::nullopt;  // the status is the answer; the reply body is never read
  // The view is copied into a string of the request's own.
  request.body = std::string(body);
  auto reply = (*client)->send(request);
  if (!reply) return std::unexpected(PostFailure{reply.error().timed_out, reply.error().detail});
  return reply->status;
}

}  // namespace quillmere::services
