// The closed set of commands the page can call: for each its name, its mode and its arguments in decoding
// order. A command's body lives with the module that owns it and is attached with `CommandRouter::define`;
// a name whose body is not attached answers like an unknown name.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge/arguments.hpp"
#include "bridge/reply.hpp"
#include "json/schema.hpp"

// The owners' types the declarations name; each is complete where its owner attaches the body.
namespace quillmere::net {
// A forward declaration is enough here: StateArg and Arg carry the type only as an alias next to a
// key, so declaring a command never needs its size. This keeps the owners' headers out of every
// file that includes the catalogue.
class LauncherHttp;
}
namespace quillmere::catalog {
struct GameBase;
}  // namespace quillmere::catalog
namespace quillmere::managed {
// The underlying type is part of the declaration: the owner's definition must name `std::uint8_t`
// too, or a file that sees both does not compile.
enum class Action : std::uint8_t;
enum class TransferAction : std::uint8_t;
struct SaveActionRequest;
// Sent by both `managed_install` and `managed_discard_download`, so a change to its fields changes
// the payload of the two commands together. ManualFileRequest is shared the same way by
// `download_manual_file` and `discard_manual_file`.
struct InstallRequest;
struct ManualFileRequest;
struct LaunchSettingsRequest;
}  // namespace quillmere::managed
namespace quillmere::playtests {
struct Summary;
}
namespace quillmere::account {
class AccountSession;
struct DeviceDraft;
struct DevicePatch;
}  // namespace quillmere::account
namespace quillmere::services {
class UpdateOperation;
struct TelemetryBatch;
}  // namespace quillmere::services

namespace quillmere::bridge {

// Each command's mode is carried into its CommandInfo. A body that can block for long belongs
// under `async`, as `exit_launcher` does while it waits for the transfers to end.
enum class Mode : std::uint8_t { sync, async };

// The content language of catalog requests; none means the service's default (Chinese).
enum class ContentLanguage : std::uint8_t { zh, en };

using Path = std::filesystem::path;
using OptText = std::optional<std::string>;
using OptPath = std::optional<Path>;

// These constants let a declaration list a state next to `app` and `window`. The state is found by
// its type; a "session" sent in the payload is ignored.
inline constexpr StateArg<account::AccountSession> session{"session"};
inline constexpr StateArg<net::LauncherHttp> client{"client"};
inline constexpr StateArg<services::UpdateOperation> operation{"operation"};

// Makes one empty struct per command, so a command is a type that `CommandRouter::define` can take
// as a template argument. The name on the wire is the struct's own name turned into text: renaming
// the struct renames what the page must call. `args()` returns the arguments as a tuple in the
// order written, which is also the decoding order; `fixed_game_drives` lists none and yields an
// empty tuple, while `cancel_game_search` yields a tuple of one string argument with the key "id".
#define QUILLMERE_COMMAND(NAME, MODE, ...)                           \
  struct NAME {                                                      \
    static constexpr std::string_view name = #NAME;                  \
    static constexpr Mode mode = Mode::MODE;                         \
    static constexpr auto args() { return std::tuple{__VA_ARGS__}; } \
  };

namespace commands {

// Launcher shell
QUILLMERE_COMMAND(hide_to_tray, sync, window)
QUILLMERE_COMMAND(restore_window, sync, window)
QUILLMERE_COMMAND(minimize_window, sync, window)
QUILLMERE_COMMAND(start_dragging, sync, window)
QUILLMERE_COMMAND(set_window_preset, sync, window, Arg<std::string>{"preset"})
QUILLMERE_COMMAND(get_preferred_languages, sync)
QUILLMERE_COMMAND(open_github_project_page, sync, app, Arg<std::string>{"url"})
QUILLMERE_COMMAND(open_windows_graphics_settings, sync, app)
QUILLMERE_COMMAND(exit_launcher, async, app)
QUILLMERE_COMMAND(set_managed_demo_version, sync, Arg<std::uint8_t>{"version"})

// Service client and catalog
QUILLMERE_COMMAND(get_bootstrap, async, client, Arg<OptText>{"etag"},
                  Arg<std::optional<ContentLanguage>>{"lang"})
QUILLMERE_COMMAND(get_news, async, client, Arg<OptText>{"category"},
                  Arg<std::optional<ContentLanguage>>{"lang"})
QUILLMERE_COMMAND(get_build_packages, async, client, Arg<std::string>{"buildId"})

// Managed build store
QUILLMERE_COMMAND(managed_build_state, async, app, Arg<std::string>{"buildId"})
QUILLMERE_COMMAND(managed_build_action, async, app, client, Arg<std::string>{"buildId"},
                  Arg<managed::Action>{"action"})
QUILLMERE_COMMAND(managed_save_action, async, app, window, Arg<std::string>{"buildId"},
                  Arg<managed::SaveActionRequest>{"request"})

// Build delivery
QUILLMERE_COMMAND(managed_install, async, app, client, Arg<managed::InstallRequest>{"request"},
                  Arg<std::string>{"jobId"}, Arg<ProgressChannel>{"onProgress"})
QUILLMERE_COMMAND(managed_discard_download, async, app, Arg<managed::InstallRequest>{"request"})
QUILLMERE_COMMAND(managed_interrupt_download, sync, app, Arg<std::string>{"jobId"},
                  Arg<managed::TransferAction>{"action"})
QUILLMERE_COMMAND(managed_install_residue, async, app, Arg<OptPath>{"preferredRoot"},
                  Arg<OptPath>{"additionalRoot"}, Arg<OptText>{"revision"})
QUILLMERE_COMMAND(search_game_drives, async, app, Arg<std::string>{"id"},
                  Arg<std::vector<std::string>>{"drives"}, Arg<std::string>{"gameBase"},
                  Arg<catalog::GameBase>{"game"})
QUILLMERE_COMMAND(cancel_game_search, sync, Arg<std::string>{"id"})
QUILLMERE_COMMAND(fixed_game_drives, sync)
QUILLMERE_COMMAND(exclude_game_directory, sync, app, Arg<std::string>{"gameBase"}, Arg<Path>{"path"})
QUILLMERE_COMMAND(managed_game_directory, async, app, Arg<std::string>{"buildId"},
                  Arg<std::string>{"gameBase"}, Arg<catalog::GameBase>{"game"}, Arg<OptPath>{"selectedPath"},
                  Arg<std::optional<bool>>{"applyToInstalled"})
QUILLMERE_COMMAND(manual_releases, async, client)
QUILLMERE_COMMAND(download_manual_file, async, app, client, Arg<managed::ManualFileRequest>{"request"},
                  Arg<std::string>{"jobId"}, Arg<ProgressChannel>{"onProgress"})
QUILLMERE_COMMAND(discard_manual_file, async, app, Arg<managed::ManualFileRequest>{"request"})
QUILLMERE_COMMAND(open_manual_folder, sync, app)

// Game sessions
QUILLMERE_COMMAND(get_system_info, async)
QUILLMERE_COMMAND(probe_hardware, async)
QUILLMERE_COMMAND(managed_launch_settings, async, app, Arg<managed::LaunchSettingsRequest>{"request"})
QUILLMERE_COMMAND(managed_build_executable_path, async, app, Arg<std::string>{"buildId"})

// Playtest reports
QUILLMERE_COMMAND(managed_run_history, sync, app, Arg<std::string>{"buildId"}, Arg<std::string>{"action"},
                  Arg<OptText>{"reportId"})
QUILLMERE_COMMAND(submit_playtest, async, app, Arg<std::string>{"reportId"},
                  Arg<playtests::Summary>{"summary"}, Arg<bool>{"confirmed"})
QUILLMERE_COMMAND(playtest_groups, async, Arg<std::string>{"buildId"})

// Account
QUILLMERE_COMMAND(account_status, async, session)
QUILLMERE_COMMAND(account_login, async, app, Arg<OptText>{"locale"}, session)
QUILLMERE_COMMAND(account_cancel_login, sync, session)
QUILLMERE_COMMAND(account_logout, async, session)
QUILLMERE_COMMAND(account_restore_session, async, session)
QUILLMERE_COMMAND(account_me, async, session)
QUILLMERE_COMMAND(account_follows, async, session)
QUILLMERE_COMMAND(account_follow, async, session, Arg<std::string>{"projectId"})
QUILLMERE_COMMAND(account_unfollow, async, session, Arg<std::string>{"projectId"})
QUILLMERE_COMMAND(account_devices, async, session)
QUILLMERE_COMMAND(account_create_device, async, session, Arg<account::DeviceDraft>{"draft"},
                  Arg<OptText>{"idempotencyKey"})
QUILLMERE_COMMAND(account_update_device, async, session, Arg<std::string>{"deviceId"},
                  Arg<account::DevicePatch>{"patch"}, Arg<std::string>{"etag"})
QUILLMERE_COMMAND(account_delete_device, async, session, Arg<std::string>{"deviceId"},
                  Arg<std::string>{"etag"})

// Launcher services
QUILLMERE_COMMAND(check_self_update, async, app)
QUILLMERE_COMMAND(install_self_update, async, app, operation, Arg<std::string>{"version"},
                  Arg<ProgressChannel>{"onProgress"})
QUILLMERE_COMMAND(send_launcher_telemetry, async, client, Arg<services::TelemetryBatch>{"batch"})
QUILLMERE_COMMAND(choose_and_create_install_directory, async, window, Arg<OptPath>{"currentPath"},
                  Arg<OptText>{"title"})
QUILLMERE_COMMAND(install_directory_free_bytes, async, Arg<Path>{"path"})

}  // namespace commands

#undef QUILLMERE_COMMAND

// A command's row once its type is left behind. The arguments are not in it because `args()`
// returns tuple types that differ between commands, which one array could not hold.
struct CommandInfo {
  std::string_view name;
  Mode mode;
};

// Every command, in catalogue order.
using CommandList = std::tuple<
    commands::hide_to_tray, commands::restore_window, commands::minimize_window, commands::start_dragging,
    commands::set_window_preset, commands::get_preferred_languages, commands::open_github_project_page,
    commands::open_windows_graphics_settings, commands::exit_launcher, commands::set_managed_demo_version,
    commands::get_bootstrap, commands::get_news, commands::get_build_packages, commands::managed_build_state,
    commands::managed_build_action, commands::managed_save_action, commands::managed_install,
    commands::managed_discard_download, commands::managed_interrupt_download,
    commands::managed_install_residue, commands::search_game_drives, commands::cancel_game_search,
    commands::fixed_game_drives, commands::exclude_game_directory, commands::managed_game_directory,
    commands::manual_releases, commands::download_manual_file, commands::discard_manual_file,
    commands::open_manual_folder, commands::get_system_info, commands::probe_hardware,
    commands::managed_launch_settings, commands::managed_build_executable_path, commands::managed_run_history,
    commands::submit_playtest, commands::playtest_groups, commands::account_status, commands::account_login,
    commands::account_cancel_login, commands::account_logout, commands::account_restore_session,
    commands::account_me, commands::account_follows, commands::account_follow, commands::account_unfollow,
    commands::account_devices, commands::account_create_device, commands::account_update_device,
    commands::account_delete_device, commands::check_self_update, commands::install_self_update,
    commands::send_launcher_telemetry, commands::choose_and_create_install_directory,
    commands::install_directory_free_bytes>;

// The pointer serves only to deduce the pack C from CommandList and is never followed, so null
// will do and no tuple of commands is built. The pack also sets the array's length.
template <class... C>
constexpr std::array<CommandInfo, sizeof...(C)> command_infos(std::tuple<C...>*) {
  // Expansion keeps the tuple's order: entry 0 is `hide_to_tray`, entry 53
  // `install_directory_free_bytes`.
  return {CommandInfo{C::name, C::mode}...};
}

// Worked out at compile time, which the checks below rely on. Only what CommandList names gets in;
// declaring a command with the macro alone does not add it.
inline constexpr auto command_catalogue = command_infos(static_cast<CommandList*>(nullptr));

// Counts CommandList's entries, so adding or removing a command there means changing this number
// as well.
static_assert(command_catalogue.size() == 54);

// The router looks names up by length first; these bounds size its table.
inline constexpr std::size_t shortest_command_name = [] {
  // Starts from a real name, because a minimum started at 0 would stay 0.
  std::size_t n = command_catalogue[0].name.size();
  for (const auto& c : command_catalogue) n = c.name.size() < n ? c.name.size() : n;
  return n;
}();
inline constexpr std::size_t longest_command_name = [] {
  std::size_t n = 0;
  for (const auto& c : command_catalogue) n = c.name.size() > n ? c.name.size() : n;
  return n;
}();
// The bounds come from `get_news` with 8 characters and `choose_and_create_install_directory` with
// 35. A command outside them changes the size of the router's table, so the numbers and the
// message have to move with it.
static_assert(shortest_command_name == 8 && longest_command_name == 35,
              "a request's name is matched only when it is 8 to 35 bytes long");
// A name comes from its struct, so a repeat would mean a command listed twice in CommandList. The
// lambda runs during compilation and costs nothing at run time.
static_assert(
    [] {
      // Each pair is compared once, 54 * 53 / 2 = 1431 in all; `j` starts past `i` so that no
      // entry meets itself.
      for (std::size_t i = 0; i < command_catalogue.size(); ++i)
        for (std::size_t j = i + 1; j < command_catalogue.size(); ++j)
          if (command_catalogue[i].name == command_catalogue[j].name) return false;
      return true;
    }(),
    "every command name is declared once");

}  // namespace quillmere::bridge

// Gives the language's text forms for the JSON side, needed by the "lang" argument of
// `get_bootstrap` and `get_news`. It stands outside the bridge namespace because a specialisation
// must be declared in a namespace that encloses its template, and it has to be seen before
// anything first asks for the language's variants.
template <>
struct quillmere::json::Variants<quillmere::bridge::ContentLanguage> {
  // The `string_view` is spelled out because a bare literal would make the pair's first type a
  // plain character pointer. A language added to the enum needs its pair here; the array's length
  // follows.
  static constexpr std::array value = {
      std::pair{std::string_view("zh"), quillmere::bridge::ContentLanguage::zh},
      std::pair{std::string_view("en"), quillmere::bridge::ContentLanguage::en}};
};
