/*
 * Answers playtest summaries and group queries with JSON made for each request, keeping nothing
 * between them. The POST handler searches the raw body for the submission id and echoes it in a
 * receipt; the GET handler puts the query's build into an otherwise fixed document. Both answer
 * 400 when the value they need is missing or empty.
 */
#include "playtest_routes.hpp"

namespace quillmere::fake_service {

namespace {

// The text of the body's "submissionId" member; enough for the summary the launcher writes.
std::string submission_id_of(std::string_view body) {
  // Matches compact JSON only: a blank after the colon gives an empty id, which the POST handler
  // turns into a 400.
  constexpr std::string_view key = R"("submissionId":")";
  const auto at = body.find(key);
  if (at == std::string_view::npos) return {};
  const auto start = at + key.size();
  const auto end = body.find('"', start);
  return end == std::string_view::npos ? std::string() : std::string(body.substr(start, end - start));
}

}  // namespace

std::string playtest_receipt(std::string_view submission_id, std::size_t size) {
  std::string receipt = R"({"received":true,"submissionId":")" + std::string(submission_id) + "\"";
  const std::string note_open = R"(,"note":")";
  // The 2 counts the note's closing quote and the final brace. For id "a" the fixed parts take 35
  // + 9 + 2 = 46 bytes, so size 100 adds 54 'x'; at 46 or less no note is added.
  if (size > receipt.size() + note_open.size() + 2) {
    receipt += note_open + std::string(size - receipt.size() - note_open.size() - 2, 'x') + "\"";
  }
  return receipt + "}";
}

std::string playtest_groups_document(std::string_view build) {
  return R"({"build":")" + std::string(build) +
         R"(","generatedAt":"2026-12-01T00:00:00Z","groups":[{"buildId":")" + std::string(build) +
         R"(","releaseId":"r-1","variantId":"","scene":"city","consoleMode":"default","resolution":"1080p",)"
         R"("upscale":"off","frameGen":"off","rtEnabled":false,"source":"engine","hardware":{"cpuTier":"mid",)"
         R"("gpuTier":"mid","vramBucket":"8-11","ramBucket":"16-31"},"reports":12,"medianFps":61.5,"p10Fps":48.0,)"
         R"("p90Fps":72.25}]})";
}

void add_playtest_routes(Server& server) {
  server.route("POST", std::string(playtests_path), [](const Request& r) {
    const std::string id = submission_id_of(r.body);
    // The type is compared as a whole, so one with a charset parameter is refused too.
    if (id.empty() || r.header("Content-Type") != "application/json") {
      return Response::json(R"({"error":"invalid_request"})", 400);
    }
    return Response::json(playtest_receipt(id));
  });
  server.route("GET", std::string(playtests_path), [](const Request& r) {
    auto build = r.query_value("build");
    if (!build || build->empty()) return Response::json(R"({"error":"invalid_request"})", 400);
    return Response::json(playtest_groups_document(*build));
  });
}

}  // namespace quillmere::fake_service
