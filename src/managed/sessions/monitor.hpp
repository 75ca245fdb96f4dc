// The session monitor: one thread per launch that watches the game's job until the run tracker stops it.
// It decides which process of the job is the game, reads the game window's title for a frame rate once a
// second, samples the memory peaks, and at the end answers what it saw.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "managed/sessions/session.hpp"
#include "platform/job.hpp"

namespace quillmere::managed {

// Whether an executable's path names one of the known game programs (file name, ASCII case ignored).
[[nodiscard]] bool is_game_executable_name(std::string_view image_path);
// The file name the monitor judges a process by: its executable's, or, for a program run through the
// Windows compatibility layer's loader, the last part of its first argument.
[[nodiscard]] std::optional<std::string> process_image_name(int pid);

// Starts the monitor; none when its thread cannot be started.
[[nodiscard]] std::optional<MonitorLink> spawn_monitor_thread(
    std::shared_ptr<platform::Job> job, int main_pid, std::shared_ptr<SharedSessionState> state,
    std::chrono::steady_clock::time_point launch_instant, bool role_unknown);
// Starts the monitor of a session (none on failure), with the shared state unless recording is off.
void begin_session_monitor(GameSession& session, const std::shared_ptr<platform::Job>& job, int main_pid);

}  // namespace quillmere::managed
