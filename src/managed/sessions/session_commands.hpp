// The game sessions' commands: the launch settings of a build's current version and the path of its
// verified entry executable.
#pragma once

#include <expected>
#include <filesystem>

#include "managed/error/managed_error.hpp"
#include "managed/state/launch_options.hpp"

namespace quillmere::bridge {
class App;
class CommandRouter;
}  // namespace quillmere::bridge

namespace quillmere::managed {

[[nodiscard]] std::expected<void, ManagedError> managed_launch_settings(const bridge::App& app,
                                                                        const LaunchSettingsRequest& request);
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> managed_build_executable_path(
    const bridge::App& app, const std::string& build_id);

void define_session_commands(bridge::CommandRouter& router);

}  // namespace quillmere::managed
