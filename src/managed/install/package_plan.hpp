// The checked, normalised description of one package file: what is downloaded, how it is unpacked, which
// file is the program, how it is started and how the player's game folder reaches it. A file the launcher
// cannot run safely is refused here, before anything is downloaded.
//
// Also the rules other parts apply to stored or downloaded values: the whole-argument templates
// "{gameExecutable}" and "{gameDir}", and the name of the variable that carries the game folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/packages.hpp"
#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

inline constexpr std::size_t max_launch_arguments = 24;
inline constexpr std::size_t max_launch_argument_bytes = 384;
inline constexpr std::uint64_t max_package_bytes = 68'719'476'736;  // 64 GiB

struct PackagePlan {
  std::string digest;  // 64 lower-case hexadecimal digits
  std::string entry;
  std::vector<std::string> arguments;
  std::vector<std::string> launch_options;
  std::optional<std::string> working_directory;
  std::optional<std::string> save_profile;
  std::optional<std::string> game_process;
  std::optional<std::string> game_base;
  std::optional<std::string> config_path;
  std::optional<std::string> game_environment_variable;
  std::optional<std::string> variant_id;
  std::uint64_t bytes = 0;
  std::uint64_t extracted_bytes = 0;
  catalog::RuntimeFormat format = catalog::RuntimeFormat::zip;
};

[[nodiscard]] std::expected<PackagePlan, ManagedError> build_package_plan(const catalog::PackageFile& file);

// At most 24 arguments of at most 384 bytes, no control characters (C0, DEL, C1), and braces only as the whole
// argument "{gameExecutable}" or "{gameDir}".
[[nodiscard]] bool check_launch_arguments(const std::vector<std::string>& arguments);
[[nodiscard]] bool has_template_argument(const std::vector<std::string>& arguments);
// One argument with its placeholder replaced; "game-directory" when the placeholder's value is absent.
[[nodiscard]] std::expected<std::string, ManagedError> expand_launch_argument(
    const std::string& argument, const std::optional<std::filesystem::path>& game_directory,
    const std::optional<std::filesystem::path>& game_executable);
[[nodiscard]] std::expected<std::vector<std::string>, ManagedError> render_launch_arguments(
    const std::vector<std::string>& arguments, const std::optional<std::filesystem::path>& game_directory,
    const std::optional<std::filesystem::path>& game_executable);
// 10 to 57 bytes: an upper-case letter, then upper-case letters, digits or '_', ending in "_GAME_DIR".
[[nodiscard]] bool is_game_dir_variable(std::string_view name);

}  // namespace quillmere::managed
