/*
 * Polls a launch's job from a background thread, settles which process is the game, and collects
 * frame rates and memory peaks until told to stop. begin_session_monitor decides whether the
 * thread gets the shared state, spawn_monitor_thread starts it, and session_monitor is its loop.
 * Samples go into the shared state under its mutex, while findings about the processes build up in
 * a private SessionState, handed over through the link's result when the loop ends. Without shared
 * state the loop still looks for the game but takes no samples.
 */
#include "managed/sessions/monitor.hpp"

#include <pthread.h>

#include <fstream>
#include <iterator>

#include "platform/foreground_window.hpp"

namespace quillmere::managed {

namespace {

// Kept in lower case, because the name looked up is lowered before the exact compare.
constexpr std::string_view known_games[] = {
    "orvik.exe",     "vesper.exe",      "minixs.exe",          "victory.exe",
    "revictory.exe", "victory-amd.exe", "revictory-rdna3.exe", "game_scarlett_master.exe"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Cuts at either kind of slash, so C:\Games\orvik.exe and /opt/orvik.exe both give orvik.exe; a
// path without one comes back whole.
std::string base_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The lower-cased title of the active window when it belongs to the process, 1 to 510 UTF-16 units long.
std::optional<std::string> foreground_game_title(platform::ForegroundWindow& windows, int pid) {
  auto title = windows.title_of(pid);
  if (!title) return std::nullopt;
  // Counts UTF-16 units from UTF-8 bytes: continuation bytes add nothing, and a four-byte
  // character counts two, as it needs a surrogate pair. An 'A' and one such character are 5 bytes
  // but 3 units.
  std::size_t units = 0;
  for (std::size_t i = 0; i < title->size(); ++i) {
    const auto c = static_cast<unsigned char>((*title)[i]);
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  if (units < 1 || units > 510) return std::nullopt;
  return ascii_lower(*title);
}

// The caller holds the state's mutex. A reading that fails leaves the earlier value in place; load
// and working set keep their highest reading, while the job's peak is replaced by the latest.
void sample_memory_peaks(platform::Job& job, std::optional<int> pid, SessionState& state) {
  if (auto peak = job.sample_peak_memory()) {
    state.peak_job_bytes = *peak;
    state.job_sampled = true;
  }
  if (auto load = platform::memory_load_percent())
    state.peak_memory_load = state.peak_memory_load ? std::max(*state.peak_memory_load, *load) : *load;
  if (pid) {
    if (auto ws = platform::process_peak_resident(*pid))
      state.peak_working_set = state.peak_working_set ? std::max(*state.peak_working_set, *ws) : *ws;
  }
}

SessionState session_monitor(platform::Job& job, int main_pid,
                             const std::shared_ptr<SharedSessionState>& shared,
                             std::chrono::steady_clock::time_point launch_instant, bool role_unknown,
                             StopChannel& stop) {
  SessionState result;
  auto windows = platform::open_foreground_window();
  double next_sampling = 0;
  std::optional<platform::JobProcess> game;
  std::optional<platform::JobProcess> main_process;
  for (;;) {
    const double e = seconds_between(launch_instant, std::chrono::steady_clock::now());
    const bool sampling = shared != nullptr && e >= next_sampling;
    // Counted from this pass, not from a fixed grid: after a late pass at 2.7 s the next sample is
    // due at 3.7 s, with no catching up.
    if (sampling) next_sampling = e + 1;
    std::optional<double> title_fps;
    for (const auto& p : job.members()) {
      if (p.pid == main_pid) {
        // The main process is never chosen as the game; it only lends its title and memory figures
        // while no other process has been.
        if (!sampling || role_unknown) continue;
        if (!job.is_member(p)) continue;
        std::optional<double> fps;
        if (auto title = foreground_game_title(*windows, p.pid)) fps = parse_fps_line(*title);
        if (game) continue;
        main_process = p;
        title_fps = fps;
        continue;
      }
      // Set before the membership check, so a listed process that has since left still counts as
      // seen.
      result.other_process_seen = true;
      if (!job.is_member(p)) continue;
      const auto image = process_image_name(p.pid);
      const bool known = image && is_game_executable_name(*image);
      std::optional<double> fps;
      bool candidate = false;
      // A known name settles the matter, so its title is read only when this pass needs a frame
      // rate; an unknown name has to be judged by its title.
      if (known && !sampling) {
        candidate = true;
      } else {
        auto title = foreground_game_title(*windows, p.pid);
        candidate = known || (title && is_game_fps_title(*title));
        if (candidate && sampling && title) fps = parse_fps_line(*title);
      }
      if (!candidate) continue;
      // The first candidate stays the game for the whole run; one with another pid only marks the
      // result ambiguous.
      if (game && game->pid != p.pid) {
        result.ambiguous_game = true;
        continue;
      }
      result.game_process_seen = true;
      game = p;
      // Also clears a rate the main process gave earlier in this pass, so the game's title alone
      // counts.
      title_fps = fps;
    }
    if (sampling) {
      if (auto guard = shared->mutex.lock()) {
        SessionState& s = shared->state;
        if (game && !s.game_started_at) s.game_started_at = e;
        if (title_fps) {
          if (!s.game_started_at) s.game_started_at = e;
          add_fps_sample(s.fps_sampler, e, *title_fps, FpsSource::title);
        }
        sample_memory_peaks(job,
                            game           ? std::optional<int>(game->pid)
                            : main_process ? std::optional<int>(main_process->pid)
                                           : std::nullopt,
                            s);
      }
    }
    // A process living 100 ms could fall between two passes 200 ms apart, hence the short wait
    // until a game is found or four seconds have gone.
    const bool fast = !game && e < 4 && role_unknown;
    if (stop.wait_for(std::chrono::milliseconds(fast ? 15 : 200))) break;
  }

  const std::size_t total = job.total_processes();
  if (total >= 2) result.other_process_seen = true;
  if (total == 0) result.ambiguous_game = true;
  const std::optional<platform::JobExit> game_exit = game ? job.exit_of(game->pid) : std::nullopt;
  if (shared) {
    if (auto guard = shared->mutex.lock()) {
      SessionState& s = shared->state;
      s.game_lifetime.reset();
      if (game && game_exit) {
        const std::uint64_t start_ns = platform::ticks_to_boot_ns(game->start_ticks);
        // The times are unsigned, so an end before the start would wrap to a huge lifetime. A
        // start at 5 s and an end at 65 s give 60.0.
        if (game_exit->end_boot_ns >= start_ns) s.game_lifetime = (game_exit->end_boot_ns - start_ns) / 1e9;
      }
      sample_memory_peaks(job,
                          game           ? std::optional<int>(game->pid)
                          : main_process ? std::optional<int>(main_process->pid)
                                         : std::nullopt,
                          s);
      if (game_exit && game_exit->peak_rss_bytes > 0)
        s.peak_working_set = std::max(s.peak_working_set.value_or(0), game_exit->peak_rss_bytes);
    }
  }
  if (game_exit) {
    const std::int32_t code = game_exit->terminated_code
                                  ? *game_exit->terminated_code
                                  : platform::exit_code_of_status(game_exit->wait_status);
    // A negative code keeps its bits: -1 becomes 4294967295.
    result.game_exit_code = static_cast<std::uint32_t>(code);
  }
  return result;
}

}  // namespace

bool is_game_executable_name(std::string_view image_path) {
  const std::string name = ascii_lower(base_name(image_path));
  for (auto g : known_games)
    if (name == g) return true;
  return false;
}

std::optional<std::string> process_image_name(int pid) {
  auto image = platform::process_image_path(pid);
  if (!image) return std::nullopt;
  const std::string name = base_name(*image);
  // A Windows program run through the compatibility layer shows its loader here; its own name is the
  // first argument.
  if (name == "wine-preloader" || name == "wine64-preloader") {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Arguments in cmdline are separated by NUL bytes. An unreadable file gives an empty string,
    // and the loader's own path is then returned.
    const std::string first = cmdline.substr(0, cmdline.find('\0'));
    if (!first.empty()) return base_name(first);
  }
  return *image;
}

std::optional<MonitorLink> spawn_monitor_thread(std::shared_ptr<platform::Job> job, int main_pid,
                                                std::shared_ptr<SharedSessionState> state,
                                                std::chrono::steady_clock::time_point launch_instant,
                                                bool role_unknown) {
  MonitorLink link;
  // Shared by the link and the thread, so neither depends on the other living longer.
  link.stop = std::make_shared<StopChannel>();
  link.result = std::make_shared<std::optional<SessionState>>();
  try {
    link.thread = std::thread([job = std::move(job), main_pid, state = std::move(state), launch_instant,
                               role_unknown, stop = link.stop, result = link.result] {
      // Linux limits a thread name to 15 characters, which this one fills exactly.
      pthread_setname_np(pthread_self(), "managed-game-mo");
      try {
        *result = session_monitor(*job, main_pid, state, launch_instant, role_unknown, *stop);
      } catch (...) {
        // A failed monitor answers nothing; the session goes on without its result.
      }
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return link;
}

void begin_session_monitor(GameSession& session, const std::shared_ptr<platform::Job>& job, int main_pid) {
  // Stays null when recording is off or the lock is refused; the monitor then runs without
  // sampling. The lock is released before the join below, as a running monitor takes its state's
  // mutex once more before it ends.
  std::shared_ptr<SharedSessionState> shared;
  if (auto guard = session.state->mutex.lock()) {
    if (!session.state->state.recording_off) shared = session.state;
  }
  auto link = spawn_monitor_thread(job, main_pid, std::move(shared), session.launch_instant,
                                   session.role == SessionRole::unknown);
  // The old thread must be joined before its link is overwritten: assigning over a joinable
  // std::thread terminates the program.
  if (session.monitor_link) (void)join_session_monitor(std::move(*session.monitor_link));
  session.monitor_link = std::move(link);
}

}  // namespace quillmere::managed
