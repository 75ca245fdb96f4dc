// managed_run_history: the page reads a build's run history and edits it (clear, recording on or off, delete
// one report). Runs synchronously on the bridge's request thread, so the read path never writes.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "managed/error/managed_error.hpp"
#include "playtests/local_runs.hpp"

namespace quillmere::bridge {
class App;
class CommandRouter;
}  // namespace quillmere::bridge

namespace quillmere::playtests {

// The command's work once the session's shader state is known: load under the lock, apply `action`, save
// (except for "read"), answer the document with `shader_status`. A damaged file is set aside by "clear".
[[nodiscard]] std::expected<LocalRuns, managed::ManagedError> apply_run_history_action(
    const std::filesystem::path& root, std::string_view build_id, std::string_view action,
    const std::optional<std::string>& report_id, std::optional<std::string> shader_status);

// The whole command as the page calls it.
[[nodiscard]] std::expected<LocalRuns, managed::ManagedError> managed_run_history(
    const bridge::App& app, const std::string& build_id, const std::string& action,
    const std::optional<std::string>& report_id);

// Attaches managed_run_history, submit_playtest and playtest_groups.
void define_playtests_commands(bridge::CommandRouter& router);

}  // namespace quillmere::playtests
