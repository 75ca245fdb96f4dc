/*
 * Turns one launch's arguments, paths and stored recording switch into a `GameSession`, and starts
 * and ends the background work tied to it. `session_attempt_context` must come first, because it
 * creates the shared state and the slot that `start_session_inventory` reads. The inventory thread
 * is detached and shares ownership of the slot, so it may outlive the session. The monitor thread
 * is joined instead, by `join_session_monitor` or at the latest by the destructor.
 */
#include "managed/sessions/session.hpp"

#include <pthread.h>

#include "hardware/probe.hpp"
#include "json/write.hpp"
#include "managed/files/digest.hpp"
#include "managed/install/carry_over.hpp"
#include "platform/files.hpp"
#include "playtests/history_lock.hpp"
#include "playtests/history_store.hpp"

namespace quillmere::managed {

namespace {

// Allocated on first use and never destroyed, so a call during static destruction still finds a
// live mutex.
std::mutex& inventory_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
SessionInventory& inventory_override() {
  static auto* f = new SessionInventory;
  return *f;
}

std::optional<hardware::HardwareSnapshot> machine_inventory() {
  auto machine = hardware::machine_inventory();
  auto snapshot = hardware::probe_hardware_inventory(
      std::move(machine.collector), hardware::inventory_time_limit, std::move(machine.adapters));
  if (!snapshot) return std::nullopt;
  return std::move(*snapshot);
}

// The history lock is held until return, so it covers the load. A lock that cannot be taken and a
// history that cannot be loaded both count as recording off.
bool recording_switch(const AttemptInfo& attempt, std::string_view build_id) {
  auto guard = playtests::run_history_lock().acquire();
  if (!guard) return false;
  auto runs = playtests::load_run_history(attempt.managed_builds, build_id);
  if (!runs) return false;
  return runs->recording;
}

}  // namespace

void start_session_inventory(GameSession& session) {
  if (session.state->state.recording_off) return;
  auto slot = session.inventory_slot;
  SessionInventory inventory;
  {
    // The override is copied under the lock and run outside it, so a slow inventory never blocks
    // `set_session_inventory`.
    std::lock_guard lock(inventory_mutex());
    inventory = inventory_override();
  }
  if (!inventory) inventory = machine_inventory;
  try {
    std::thread([slot, inventory = std::move(inventory)] {
      // Linux allows 15 characters plus the terminator and refuses longer names, hence the
      // shortened form of 14.
      pthread_setname_np(pthread_self(), "session-invent");
      if (auto snapshot = inventory()) slot->set(std::move(*snapshot));
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the report goes without hardware classes.
  }
}

namespace {

// Changes A to Z only, whatever the locale; bytes of multi-byte UTF-8 characters pass through as
// they are.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Affects later starts only, since a started thread owns its copy. An empty function brings the
// machine inventory back.
void set_session_inventory(SessionInventory inventory) {
  std::lock_guard lock(inventory_mutex());
  inventory_override() = std::move(inventory);
}

// The stop message must precede the join, or the join could sit out the monitor's current wait.
// The result is read after the join, when the monitor can no longer write it.
std::optional<SessionState> join_session_monitor(MonitorLink link) {
  if (link.stop) link.stop->send();
  if (link.thread.joinable()) link.thread.join();
  if (!link.result || !*link.result) return std::nullopt;
  return std::move(**link.result);
}

GameSession::~GameSession() {
  // Destroying a joinable `std::thread` ends the process, so a link left here is joined. A
  // moved-from session may still hold a link, but its pointers are null and its thread is not
  // joinable, so the call does nothing.
  if (monitor_link) (void)join_session_monitor(std::move(*monitor_link));
}

std::string session_console_mode(const std::vector<std::string>& arguments) {
  // Views into `arguments`, without the entries that are not valid UTF-8. Dropping one makes its
  // neighbours adjacent, so "--console", a bad entry, "default" still reads as a pair.
  std::vector<std::string_view> args;
  for (const auto& a : arguments)
    if (json::is_valid_utf8(a)) args.push_back(a);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--console" && i + 1 < args.size()) {
      // An unknown value does not end the search: "--console", "foo", "--series-x" gives
      // "series-x".
      const std::string_view next = args[i + 1];
      if (next == "default" || next == "series-s" || next == "series-x") return std::string(next);
    }
    if (a == "--series-s") return "series-s";
    if (a == "--series-x") return "series-x";
    if (a == "--console=default" || a == "--console=series-s" || a == "--console=series-x")
      return std::string(a.substr(10));
  }
  return "unknown";
}

SessionRole session_role(const std::optional<std::string>& game_process, const std::filesystem::path& program,
                         const std::vector<std::string>& arguments) {
  // A given process name decides alone; the program and its arguments are then not looked at.
  if (game_process) return *game_process == "entry" ? SessionRole::entry : SessionRole::unknown;
  const std::string name = program.filename().string();
  const auto dot = name.rfind('.');
  // Cuts at the last dot unless it leads the name: "Orvik.exe" gives "orvik", while ".orvik" stays
  // whole and matches no game.
  const std::string stem = ascii_lower(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
  static constexpr std::string_view games[] = {"orvik",     "minixs",      "victory",
                                               "revictory", "victory-amd", "revictory-rdna3"};
  bool known = false;
  for (auto g : games) known = known || stem == g;
  if (!known) return SessionRole::unknown;
  for (const auto& a : arguments) {
    if (!json::is_valid_utf8(a)) continue;
    if (a == "--execute" || a == "play" || a == "run") return SessionRole::game;
  }
  return SessionRole::unknown;
}

// Hashes a JSON text of two arrays, so the order of arguments and options counts. Arguments
// "--fps", "60", "/g/x" with option A=1 give [["--fps","60"],[["A","1"]]].
std::string settings_hash(const std::vector<std::string>& arguments,
                          const std::vector<std::pair<std::string, std::string>>& options) {
  std::string text = "[[";
  bool first = true;
  for (const auto& a : arguments) {
    // Arguments holding a slash, colon or backslash are left out, so differing paths do not change
    // the hash. Option values get no such filter.
    if (!json::is_valid_utf8(a) || a.find_first_of("/:\\") != std::string::npos) continue;
    if (!first) text.push_back(',');
    first = false;
    json::write_string(a, text);
  }
  text += "],[";
  first = true;
  for (const auto& [name, value] : options) {
    if (!first) text.push_back(',');
    first = false;
    text.push_back('[');
    json::write_string(name, text);
    text.push_back(',');
    json::write_string(value, text);
    text.push_back(']');
  }
  text += "]]";
  return sha256_hex_bytes(text);
}

GameSession session_attempt_context(const AttemptInfo& attempt, std::string_view build_id,
                                    const std::filesystem::path& program,
                                    const std::filesystem::path& working_directory,
                                    const std::vector<std::string>& arguments,
                                    const std::vector<std::pair<std::string, std::string>>& options) {
  GameSession session;
  const bool recording = recording_switch(attempt, build_id);
  session.attempt = attempt;
  session.console_mode = session_console_mode(arguments);
  session.state = std::make_shared<SharedSessionState>();
  session.state->state.recording_off = !recording;
  session.role = session_role(attempt.game_process, program, arguments);
  session.settings_hash = settings_hash(arguments, options);
  // The slot always exists; its inventory starts with the game (`start_session_inventory`).
  session.inventory_slot = std::make_shared<InventorySlot>();
  // Taken after the wait for the history lock but before the search for mods, so the search counts
  // as time since launch.
  session.launch_instant = std::chrono::steady_clock::now();
  if (!recording) {
    session.mods = "unknown";
  } else {
    session.mods = "none_detected";
    std::vector<std::filesystem::path> candidates{working_directory};
    const auto parent = program.parent_path();
    // Compared as normalized text, so "/g/./bin" equals "/g/bin" and is searched once; symbolic
    // links are not resolved.
    if (!parent.empty() && parent.lexically_normal() != working_directory.lexically_normal())
      candidates.push_back(parent);
    std::size_t budget = 256;
    for (const auto& candidate : candidates) {
      const TreeAnswer answer = tree_contains_files(candidate / "mods", 3, budget);
      if (answer == TreeAnswer::yes) {
        session.mods = "detected";
        break;
      }
      // An unknown answer sticks when the next folder has no files, but a later yes still replaces
      // it with "detected".
      if (answer == TreeAnswer::unknown) session.mods = "unknown";
    }
  }
  return session;
}

}  // namespace quillmere::managed
