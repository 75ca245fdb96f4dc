// The playtest endpoint of the fake service: POST takes a summary and answers its receipt, GET answers the
// groups document of a build. Tests script the other answers (400, 429, 302, an oversized receipt, a slow
// reply) per request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fake_service.hpp"

namespace quillmere::fake_service {

inline constexpr std::string_view playtests_path = "/api/v1/launcher/playtests";

// {"received":true,"submissionId":"<id>"}, padded with a "note" member to exactly `size` bytes when given.
[[nodiscard]] std::string playtest_receipt(std::string_view submission_id, std::size_t size = 0);

// The groups document answered for `build`: one group beside the build's id and a generation time.
[[nodiscard]] std::string playtest_groups_document(std::string_view build);

void add_playtest_routes(Server& server);

}  // namespace quillmere::fake_service
