// The HTTP/1.1 text the fake service reads and writes: request heads, status lines, form-encoded queries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fake_service.hpp"

namespace quillmere::fake_service {

[[nodiscard]] bool equals_ignore_case(std::string_view a, std::string_view b);
// "HTTP/1.1 200 OK\r\n"
[[nodiscard]] std::string status_line(int status);
// Parses "METHOD target HTTP/1.x\r\nName: value\r\n...\r\n\r\n"; none when it is not such a head.
[[nodiscard]] std::optional<Request> parse_request_head(std::string_view head);
// application/x-www-form-urlencoded: "+" is a space, %XX a byte.
[[nodiscard]] std::string form_decode(std::string_view text);

}  // namespace quillmere::fake_service
