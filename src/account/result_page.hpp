// The page the player's browser shows at the end of a sign-in: one bilingual HTML document with the
// emblem and the background picture inlined as data URLs, and one inline script allowed by its hash.
#pragma once

#include <asio/ip/tcp.hpp>
#include <string>

namespace quillmere::account::loopback {

[[nodiscard]] std::string render_callback_page(bool success, bool english);

// Writes the page with status 200 under a 2-second limit and closes the connection. A failed or late write
// is ignored: the sign-in's outcome does not depend on the browser.
void send_callback_result_page(asio::ip::tcp::socket& socket, bool success, bool english);

}  // namespace quillmere::account::loopback
