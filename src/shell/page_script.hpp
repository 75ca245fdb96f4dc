// The script injected at document start into the top frame of the application's pages: the bridge object
// `window.__QUILLMERE_IPC__` and the link interception of the opener.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::shell {

// `token` is the page's own; only this script knows it, and the core admits only messages that carry it.
[[nodiscard]] std::string page_script(std::string_view token, std::string_view platform);

// The name of the page's delivery function, called by the core with an array of messages.
inline constexpr std::string_view deliver_function = "__QUILLMERE_DELIVER__";
inline constexpr std::string_view message_handler = "quillmere";

}  // namespace quillmere::shell
