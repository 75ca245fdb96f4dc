// The build actions that change what is installed, and the command that runs every build action.
//
// Rollback makes the previous version active again once its entry is proven to be the file that was
// installed. Uninstall removes the build's program files and keeps everything that looks like the player's:
// saves, logs, mods, caches, settings, and every file the player changed. It first marks the record
// ("cleanup_pending", no current or previous version), so an interrupted uninstall is finished by the next.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/policy.hpp"

namespace quillmere::bridge {
class App;
}
namespace quillmere::net {
class LauncherHttp;
}

namespace quillmere::managed {

enum class Action : std::uint8_t { launch, rollback, uninstall, stop };

// True for an installed file that uninstall keeps as the player's: a path piece named data, save, saves,
// logs, mods, cache, storage or savedata, or a top-level game-dir.txt or *.ini, *.cfg, *.json, *.xml
// (letter case ignored).
[[nodiscard]] bool classify_user_data(std::string_view path);

[[nodiscard]] std::expected<void, ManagedError> rollback_build(bridge::App& app, const ManagedRoot& root,
                                                               const Policy& policy);
[[nodiscard]] std::expected<void, ManagedError> uninstall_build(bridge::App& app, const ManagedRoot& root);

// The body of `managed_build_action`: the build's new state as JSON text, or the error text.
[[nodiscard]] std::expected<std::string, std::string> run_build_action(bridge::App& app,
                                                                       net::LauncherHttp& client,
                                                                       const std::string& build_id,
                                                                       Action action);

}  // namespace quillmere::managed

template <>
struct quillmere::json::Variants<quillmere::managed::Action> {
  static constexpr std::array value = {
      std::pair{std::string_view("launch"), quillmere::managed::Action::launch},
      std::pair{std::string_view("rollback"), quillmere::managed::Action::rollback},
      std::pair{std::string_view("uninstall"), quillmere::managed::Action::uninstall},
      std::pair{std::string_view("stop"), quillmere::managed::Action::stop}};
};
