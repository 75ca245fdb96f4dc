/*
 * Takes a build from its stored record to a running process. launch_build reads the record,
 * verifies the entry file, works out folder, arguments and variables, and gathers them in a
 * GameSpawn. spawn_game_process then starts the job, attaches the monitor and one reading thread
 * per output stream, and hands back a RunningSession that launch_build places in the tracker. The
 * order matters: whatever can be refused on disk or in the record is settled before the tracker is
 * polled and a process exists. build_executable_path shares the record and entry checks but starts
 * nothing.
 */
#include "managed/sessions/launch.hpp"

#include <pthread.h>

#include <thread>

#include "json/write.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/executable_check.hpp"
#include "managed/files/plain_paths.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/install/package_plan.hpp"
#include "managed/saves/location.hpp"
#include "managed/sessions/monitor.hpp"
#include "managed/sessions/output.hpp"
#include "managed/sessions/report.hpp"
#include "managed/state/json_file.hpp"
#include "managed/state/launch_options.hpp"
#include "managed/state/pending.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {

namespace {

// Two layers are unwrapped here: a failed read keeps its own error, while a read that succeeds but
// finds no record becomes not_installed.
std::expected<Record, ManagedError> read_installed_record(const ManagedRoot& root) {
  auto record = read_state_record(state_record_path(root));
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(ManagedError::not_installed);
  return std::move(**record);
}

// The result of the recording is dropped, so the caller still returns the error that stopped the
// start.
void record_not_started(GameSession& session, std::string_view build_id) {
  AttemptEnd end;
  end.started = false;
  end.outcome = {std::nullopt, "entry", "not-started"};
  (void)record_run_attempt(session, build_id, end);
}

}  // namespace

// The path is built in checked steps, from managed folder to version folder to entry, and each
// step's error is passed on unchanged. Since the file is hashed on every call, a change made after
// installation is noticed at the next launch.
std::expected<BuildEntry, ManagedError> resolve_build_entry(const ManagedRoot& root,
                                                            const std::filesystem::path& install_root,
                                                            const Version& version) {
  auto managed = managed_marker_path(root, install_root, false);
  if (!managed) return std::unexpected(managed.error());
  auto version_dir = existing_version_dir(*managed, version.directory);
  if (!version_dir) return std::unexpected(version_dir.error());
  auto entry = join_checked(*version_dir, version.entry);
  if (!entry) return std::unexpected(entry.error());
  const InstalledFile* listed = nullptr;
  // Letter case is ignored for ASCII only: an entry "Bin/Game.exe" finds a listed "bin/game.exe".
  // The first match wins.
  for (const auto& f : version.files) {
    if (equals_ignoring_ascii_case(f.path, version.entry)) {
      listed = &f;
      break;
    }
  }
  // An entry absent from the file list has no digest to compare with, so it is refused before the
  // file itself is looked at.
  if (!listed) return std::unexpected(ManagedError::invalid_manifest);
  // Probing before hashing gives an absent entry, or one that is a folder, the code missing_entry
  // instead of a read error from the digest.
  auto info = platform::probe(*entry);
  if (!info || info->type != platform::FileType::regular) return std::unexpected(ManagedError::missing_entry);
  auto digest = file_sha256_hex(*entry);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != listed->digest) return std::unexpected(ManagedError::digest_mismatch);
  if (auto exe = is_pe_executable(*entry); !exe) return std::unexpected(exe.error());
  return BuildEntry{std::move(*version_dir), std::move(*entry)};
}

// Unlike the build's entry, the game's executable has no digest compared here; it must be a
// regular file under the game directory and pass the executable check.
std::expected<std::filesystem::path, ManagedError> resolve_game_executable(const Version& version,
                                                                           std::string_view relative) {
  if (!version.game_directory) return std::unexpected(ManagedError::game_directory);
  auto path = join_checked(*version.game_directory, relative);
  if (!path) return std::unexpected(path.error());
  auto info = platform::probe(*path);
  if (!info || info->type != platform::FileType::regular)
    return std::unexpected(ManagedError::game_directory);
  // Only a file that was judged not to be a valid executable gets the format code. Any other
  // failure of the check is reported as a problem with the game directory.
  if (auto exe = is_pe_executable(*path); !exe) {
    return std::unexpected(exe.error() == ManagedError::invalid_executable
                               ? ManagedError::game_executable_format
                               : ManagedError::game_directory);
  }
  return std::move(*path);
}

std::expected<void, ManagedError> write_game_dir_config(const std::filesystem::path& version_dir,
                                                        std::string_view config_path,
                                                        const std::filesystem::path& game_directory) {
  auto target = join_checked(version_dir, config_path);
  if (!target) return std::unexpected(target.error());
  const auto parent = target->parent_path();
  // A target without a file name could not be replaced by the rename below.
  if (parent.empty() || !target->has_filename()) return std::unexpected(ManagedError::unsafe_path);
  if (!platform::create_directories(parent)) return std::unexpected(ManagedError::io);
  const std::string line = text::utf8_of(game_directory);
  // The file holds the path as one line, so a path containing a carriage return or line feed would
  // be read back as two, and one that is not UTF-8 is refused as well.
  if (!json::is_valid_utf8(line) || line.find_first_of("\r\n") != std::string::npos)
    return std::unexpected(ManagedError::game_directory);
  // The temporary file sits in the target's own folder so that the rename stays within one file
  // system. With create_new, a name that already exists fails with io instead of overwriting that
  // file.
  const auto temp = parent / (".tmp" + platform::random_alphanumeric(6));
  auto fd = platform::open_file(temp, platform::OpenMode::create_new, 0644);
  if (!fd) return std::unexpected(ManagedError::io);
  auto cleanup = [&] { (void)platform::remove_file(temp); };
  if (!platform::write_all(*fd, line + "\n") || !platform::sync(*fd)) {
    cleanup();
    return std::unexpected(ManagedError::io);
  }
  fd->reset();
  // By now the content is written, synced and the descriptor given up, so the target name goes
  // from the old file to the complete new one. Until this succeeds, a failure leaves the old
  // target in place.
  if (!platform::rename_replace(temp, *target)) {
    cleanup();
    return std::unexpected(ManagedError::io);
  }
  (void)platform::sync_directory(parent);
  return {};
}

std::expected<std::filesystem::path, ManagedError> build_executable_path(const ManagedRoot& root) {
  auto record = read_installed_record(root);
  if (!record) return std::unexpected(record.error());
  // A pending cleanup is reported ahead of a missing current version, the same order as in
  // launch_build.
  if (record->cleanup_pending) return std::unexpected(ManagedError::cleanup_pending);
  const Version* version = record->current_version();
  if (!version) return std::unexpected(ManagedError::not_installed);
  auto entry = resolve_build_entry(root, record->root, *version);
  if (!entry) return std::unexpected(entry.error());
  return std::move(entry->entry);
}

std::vector<std::string> game_environment(const GameSpawn& spawn) {
  std::vector<std::string> env = platform::startup_environment();
  // Removes every earlier entry of the name before appending, so each name set here occurs once
  // and the last call wins. The "=" belongs to the compared prefix: setting "PATH" drops
  // "PATH=/bin" but keeps "PATHEXT=.EXE".
  auto set = [&](const std::string& name, const std::string& value) {
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    env.push_back(name + "=" + value);
  };
  if (spawn.game_dir_variable) set(spawn.game_dir_variable->first, spawn.game_dir_variable->second);
  for (const auto& [name, value] : spawn.options) set(name, value);
  if (spawn.data_dir) {
    // The same folder the saves store backs up: the game's data folder as the disk spells it.
    auto data = folder_on_disk(spawn.working_directory, "data");
    set("ORVIK_DATA_DIR", text::utf8_of(data ? *data : spawn.working_directory / "data"));
  }
  return env;
}

std::expected<std::unique_ptr<RunningSession>, ManagedError> spawn_game_process(GameSpawn spawn,
                                                                                FileLock runtime_lock) {
  // The session is made before the process so that a failed start still has something to record
  // the attempt against.
  GameSession session = session_attempt_context(spawn.attempt, spawn.build_id, spawn.program,
                                                spawn.working_directory, spawn.arguments, spawn.options);
  platform::JobSpawn job_spawn;
  job_spawn.program = spawn.program;
  job_spawn.arguments = spawn.arguments;
  job_spawn.environment = game_environment(spawn);
  job_spawn.working_directory = spawn.working_directory;
  auto started = platform::Job::start(job_spawn);
  if (!started) {
    record_not_started(session, spawn.build_id);
    return std::unexpected(ManagedError::launch);
  }
  auto running = std::make_unique<RunningSession>();
  running->build_id = spawn.build_id;
  running->job = started->job;
  begin_session_monitor(session, started->job, started->job->main_pid());
  start_session_inventory(session);
  running->standard_error = std::make_shared<TailChannel>();
  running->standard_output = std::make_shared<TailChannel>();
  // Points at the descriptors inside `started`, which therefore has to stay alive until the loop
  // has released both.
  std::pair<platform::UniqueFd*, std::shared_ptr<TailChannel>> streams[] = {
      {&started->standard_error, running->standard_error},
      {&started->standard_output, running->standard_output}};
  for (auto& [fd, channel] : streams) {
    try {
      // The thread is detached and may outlive this call, so it captures its own copies and no
      // reference to `session`, which is moved away below. release() takes the descriptor out of
      // `started`, whose destructor then no longer closes it under the reader.
      std::thread([fd = fd->release(), state = session.state, launch = session.launch_instant,
                   channel = channel] {
        pthread_setname_np(pthread_self(), "managed-output");
        channel->send(drain_game_output(fd, state, launch));
      }).detach();
    } catch (const std::system_error&) {
      (void)started->job->terminate(1);
      // The game is already running when a thread fails to start, so it is terminated and both
      // handles to the job held here are let go before the attempt is recorded.
      started->job.reset();
      running->job.reset();
      record_not_started(session, spawn.build_id);
      return std::unexpected(ManagedError::io);
    }
  }
  // Moved only after the loop, which still reads the session's state and launch instant. The lock
  // also moves last: on every earlier return it is still this function's parameter and is released
  // with it.
  running->session = std::move(session);
  running->runtime_lock = std::move(runtime_lock);
  return running;
}

std::expected<void, ManagedError> launch_build(RunTracker& tracker, const ManagedRoot& root,
                                               FileLock runtime_lock, const Policy& policy,
                                               const SaveHandOver& hand_over) {
  // Runs before the record is read, so that the record reflects whatever settling a pending
  // operation changed.
  if (auto pending = resolve_pending_operation(root); !pending) return std::unexpected(pending.error());
  auto record = read_installed_record(root);
  if (!record) return std::unexpected(record.error());
  if (record->cleanup_pending) return std::unexpected(ManagedError::cleanup_pending);
  const Version* found = record->current_version();
  if (!found) return std::unexpected(ManagedError::not_installed);
  // Refers into `record`, which must stay unmoved and alive for the rest of the function.
  const Version& version = *found;
  if (auto allowed = check_build_policy(policy, root.build_id, version.digest); !allowed)
    return std::unexpected(allowed.error());
  auto entry = resolve_build_entry(root, record->root, version);
  if (!entry) return std::unexpected(entry.error());
  // An empty function skips this step. It comes after the entry is verified and before anything
  // starts; its failure ends the launch, but the checks below can still refuse a launch whose save
  // data has already been handed over.
  if (hand_over) {
    if (auto handed = hand_over(*record, version, entry->version_dir); !handed)
      return std::unexpected(handed.error());
  }
  if (version.game_directory && !require_plain_dir(*version.game_directory))
    return std::unexpected(ManagedError::game_directory);
  // A copy, because the version folder itself is needed again for the config file.
  std::filesystem::path working = entry->version_dir;
  if (version.working_directory) {
    auto joined = join_checked(entry->version_dir, *version.working_directory);
    if (!joined) return std::unexpected(joined.error());
    working = std::move(*joined);
  }
  if (auto plain = require_plain_dir(working); !plain) return std::unexpected(plain.error());
  // Stays empty when the version names no such executable; the argument rendering below accepts
  // that, and needs the path resolved first otherwise.
  std::optional<std::filesystem::path> game_executable;
  if (version.game_primary_executable) {
    auto exe = resolve_game_executable(version, *version.game_primary_executable);
    if (!exe) return std::unexpected(exe.error());
    game_executable = std::move(*exe);
  }
  auto arguments = launch_settings_arguments(version);
  if (!arguments) return std::unexpected(arguments.error());
  auto rendered = render_launch_arguments(*arguments, version.game_directory, game_executable);
  if (!rendered) return std::unexpected(rendered.error());
  // Written only once the arguments have rendered, so a launch refused for its arguments leaves
  // the config file as it was.
  if (version.config_path && version.game_directory) {
    if (auto written =
            write_game_dir_config(entry->version_dir, *version.config_path, *version.game_directory);
        !written)
      return std::unexpected(written.error());
  }
  std::optional<std::pair<std::string, std::string>> game_dir_variable;
  if (version.game_environment_variable) {
    // The name comes from the version's record and goes into the game's environment, so it must
    // pass this check before it is used; a bad name is reported ahead of a missing game directory.
    if (!is_game_dir_variable(*version.game_environment_variable))
      return std::unexpected(ManagedError::invalid_manifest);
    if (!version.game_directory) return std::unexpected(ManagedError::game_directory);
    game_dir_variable.emplace(*version.game_environment_variable, text::utf8_of(*version.game_directory));
  }

  // Kept until the function returns, so the same access to the tracker covers both the start and
  // the filling of its running slot. A failed poll ends the launch with no process started.
  auto locked = tracker.poll();
  if (!locked) return std::unexpected(locked.error());
  GameSpawn spawn;
  spawn.build_id = root.build_id;
  spawn.program = entry->entry;
  spawn.working_directory = working;
  spawn.arguments = std::move(*rendered);
  spawn.game_dir_variable = std::move(game_dir_variable);
  spawn.data_dir = version.save_profile && *version.save_profile == "portable-orvik";
  spawn.attempt = AttemptInfo{root.root,        version.version,      version.release_id,
                              version.asset_id, version.game_process, version.variant_id};
  const Choices choices = effective_launch_choices(version);
  // A choice that is not set adds no pair, so a value of that name inherited from the launcher's
  // environment reaches the game unchanged.
  if (choices.resolution) spawn.options.emplace_back("ORVIK_RESOLUTION", *choices.resolution);
  if (choices.controls) spawn.options.emplace_back("ORVIK_CONTROLS", *choices.controls);
  auto running = spawn_game_process(std::move(spawn), std::move(runtime_lock));
  if (!running) return std::unexpected(running.error());
  // Reached only after a successful start: a failed launch leaves the running slot and the last
  // exit as the poll left them.
  locked->running() = std::move(*running);
  locked->last_exit().reset();
  return {};
}

// An app without a tracker answers with the state error; otherwise the result of stop_running_game
// is passed on as it is.
std::expected<void, ManagedError> stop_build_action(const bridge::App& app, std::string_view build_id) {
  RunTracker* tracker = run_tracker(app);
  if (!tracker) return std::unexpected(ManagedError::state);
  return stop_running_game(*tracker, build_id);
}

}  // namespace quillmere::managed
