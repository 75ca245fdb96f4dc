// Attaches the body of `managed_save_action`.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "managed/error/managed_error.hpp"
#include "managed/saves/actions.hpp"

namespace quillmere::bridge {
class App;
class CommandRouter;
class Window;
}  // namespace quillmere::bridge

namespace quillmere::managed {

// The command body: the build id checked, the folder asked for (locate, import, export; a cancel answers
// null with nothing locked), then "runtime.lock" without waiting ("busy") and the action under the store.
[[nodiscard]] std::expected<std::optional<SaveReply>, ManagedError> managed_save_action(
    bridge::App& app, bridge::Window* window, const std::string& build_id, const SaveActionRequest& request);

void define_save_commands(bridge::CommandRouter& router);

}  // namespace quillmere::managed
