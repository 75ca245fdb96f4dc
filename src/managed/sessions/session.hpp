// One launch of a managed build: what was launched and how (the attempt context), and the state that the
// session's threads (the two output drains and the monitor) fill while the game runs, behind one mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hardware/snapshot.hpp"
#include "managed/sessions/fps.hpp"
#include "managed/transfer/poison_lock.hpp"

namespace quillmere::managed {

struct AttemptInfo {
  std::filesystem::path managed_builds;
  std::string version;
  std::string release_id;
  std::string asset_id;
  std::optional<std::string> game_process;
  std::optional<std::string> variant_id;
};

enum class SessionRole : std::uint8_t { entry, game, unknown };

// Filled once with the machine's inventory, read without waiting.
class InventorySlot {
 public:
  void set(hardware::HardwareSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(snapshot);
  }
  [[nodiscard]] std::optional<hardware::HardwareSnapshot> get() const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<hardware::HardwareSnapshot> value_;
};

struct SessionState {
  FpsSampler fps_sampler;
  std::optional<double> game_lifetime;
  std::optional<double> game_started_at;
  std::optional<std::uint64_t> peak_job_bytes;
  std::optional<std::uint64_t> peak_working_set;
  std::optional<std::string> console;
  std::optional<std::string> scene;
  std::optional<std::string> gpu;
  std::optional<std::string> resolution;
  std::optional<std::string> upscale;
  std::optional<std::string> frame_gen;
  std::optional<std::uint32_t> peak_memory_load;
  std::optional<std::uint32_t> peak_vram_mb;
  std::optional<std::uint32_t> game_exit_code;
  std::optional<std::string> shader_status;
  bool recording_off = false;
  bool mixed_settings = false;
  bool job_sampled = false;
  bool other_process_seen = false;
  bool game_process_seen = false;
  bool ambiguous_game = false;
  std::optional<bool> ray_tracing;
};

// The shared state: the session, the drains and the monitor each hold a reference.
struct SharedSessionState {
  detail::PoisonMutex mutex;
  SessionState state;
};

// The monitor's stop channel: one message ends its wait at once.
struct StopChannel {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;
  void send() {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    cv.notify_all();
  }
  // Waits up to `timeout`; true once stopped.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return stopped; });
  }
};

// The monitor's stop channel, its thread and the slot its result lands in.
struct MonitorLink {
  std::shared_ptr<StopChannel> stop;
  std::thread thread;
  std::shared_ptr<std::optional<SessionState>> result;
};

// Sends the stop message and waits for the monitor; its result, or none when it failed.
[[nodiscard]] std::optional<SessionState> join_session_monitor(MonitorLink link);

struct GameSession {
  std::optional<MonitorLink> monitor_link;
  AttemptInfo attempt;
  std::string console_mode;
  std::string settings_hash;
  std::string mods;
  std::chrono::steady_clock::time_point launch_instant;
  std::shared_ptr<InventorySlot> inventory_slot;
  std::shared_ptr<SharedSessionState> state;
  SessionRole role = SessionRole::unknown;

  GameSession() = default;
  GameSession(GameSession&&) = default;
  GameSession& operator=(GameSession&&) = default;
  ~GameSession();
};

// Seconds from `from` to `to`.
[[nodiscard]] double seconds_between(std::chrono::steady_clock::time_point from,
                                     std::chrono::steady_clock::time_point to);

// Runs the machine inventory for a recorded session; replaceable by the tests.
using SessionInventory = std::function<std::optional<hardware::HardwareSnapshot>()>;
void set_session_inventory(SessionInventory inventory);

// The session of one launch attempt; never fails (every problem becomes "recording off" or "unknown").
[[nodiscard]] GameSession session_attempt_context(
    const AttemptInfo& attempt, std::string_view build_id, const std::filesystem::path& program,
    const std::filesystem::path& working_directory, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& options);

// Starts the machine inventory on a "session-inventory" thread of its own when the session is recorded; it
// runs once the game has been started, so it never delays the start.
void start_session_inventory(GameSession& session);

// The console mode the arguments ask for: first match wins; "unknown" without one.
[[nodiscard]] std::string session_console_mode(const std::vector<std::string>& arguments);
[[nodiscard]] SessionRole session_role(const std::optional<std::string>& game_process,
                                       const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments);
[[nodiscard]] std::string settings_hash(const std::vector<std::string>& arguments,
                                        const std::vector<std::pair<std::string, std::string>>& options);

}  // namespace quillmere::managed
