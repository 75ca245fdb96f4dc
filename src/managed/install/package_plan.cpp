/*
 * Turns a catalog file entry into a plan that the install can follow without checking the catalog
 * again. The checks run in a fixed order and the first one that fails decides the error; a plan is
 * answered only when all have passed. The argument rules are separate functions because they are
 * needed twice: when the plan is built, and when the arguments are rendered with the real game
 * paths. Nothing here touches the disk or keeps state.
 */
#include "managed/install/package_plan.hpp"

#include "managed/files/digest.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/state/launch_options.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {

namespace {

constexpr std::string_view game_executable_template = "{gameExecutable}";
constexpr std::string_view game_dir_template = "{gameDir}";

// Works byte by byte on A to Z, so the bytes of multi-byte UTF-8 characters pass through unchanged
// and the result does not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_template(std::string_view argument) {
  return argument == game_executable_template || argument == game_dir_template;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, so
    // without the cast every non-ASCII argument would be refused.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080..U+009F arrive as C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      // The bytes C2 85 (U+0085) are refused here, while C2 A0 (a no-break space) passes.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Refuses zero and negative sizes as well as those over the limit, so a later cast to unsigned
// keeps the value.
bool in_size_range(std::int64_t value) {
  return value >= 1 && static_cast<std::uint64_t>(value) <= max_package_bytes;
}

}  // namespace

bool check_launch_arguments(const std::vector<std::string>& arguments) {
  if (arguments.size() > max_launch_arguments) return false;
  for (const std::string& argument : arguments) {
    if (argument.size() > max_launch_argument_bytes || has_control_character(argument)) return false;
    // Expansion replaces only a whole argument, so "{gameDir}/mods" would reach the program with
    // its braces; it is refused here instead.
    if (!is_template(argument) && argument.find_first_of("{}") != std::string::npos) return false;
  }
  return true;
}

bool has_template_argument(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (is_template(argument)) return true;
  }
  return false;
}

// An argument that is not a template comes back unchanged, whether or not the two paths are
// present. Only the path the template names has to be there.
std::expected<std::string, ManagedError> expand_launch_argument(
    const std::string& argument, const std::optional<std::filesystem::path>& game_directory,
    const std::optional<std::filesystem::path>& game_executable) {
  if (argument == game_executable_template) {
    if (!game_executable) return std::unexpected(ManagedError::game_directory);
    return text::utf8_of(*game_executable);
  }
  if (argument == game_dir_template) {
    if (!game_directory) return std::unexpected(ManagedError::game_directory);
    return text::utf8_of(*game_directory);
  }
  return argument;
}

std::expected<std::vector<std::string>, ManagedError> render_launch_arguments(
    const std::vector<std::string>& arguments, const std::optional<std::filesystem::path>& game_directory,
    const std::optional<std::filesystem::path>& game_executable) {
  // The rules are applied again before rendering. A breach is "invalid-manifest" here, while
  // build_package_plan answers "unsupported-package" for the same breach.
  if (!check_launch_arguments(arguments)) return std::unexpected(ManagedError::invalid_manifest);
  std::vector<std::string> out;
  out.reserve(arguments.size());
  for (const std::string& argument : arguments) {
    auto expanded = expand_launch_argument(argument, game_directory, game_executable);
    if (!expanded) return std::unexpected(expanded.error());
    out.push_back(std::move(*expanded));
  }
  return out;
}

bool is_game_dir_variable(std::string_view name) {
  constexpr std::string_view suffix = "_GAME_DIR";
  // The suffix has 9 bytes, so the part before it has 1 to 48. "X_GAME_DIR" is the shortest form
  // that passes; "_GAME_DIR" alone is too short.
  if (name.size() < 10 || name.size() > 57 || !name.ends_with(suffix)) return false;
  if (!(name[0] >= 'A' && name[0] <= 'Z')) return false;
  for (char c : name.substr(0, name.size() - suffix.size())) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::expected<PackagePlan, ManagedError> build_package_plan(const catalog::PackageFile& file) {
  // 1. Only a plain runtime package with one verified entry can be run.
  if (!file.runtime || file.guided || file.supplement || file.verified_entries.size() != 1) {
    return std::unexpected(ManagedError::unsupported_package);
  }
  const catalog::RuntimeRecipe& recipe = *file.runtime;
  PackagePlan plan;
  plan.format = recipe.format;
  // 2. The entry is a relative path.
  plan.entry = file.verified_entries.front();
  if (auto checked = check_relative_path(plan.entry); !checked) return std::unexpected(checked.error());
  // 3. The file's own extension names its format.
  const std::size_t dot = file.name.rfind('.');
  // Both "tool" and "tool." are refused. For "tool.v2.ZIP" the last dot counts, which gives "zip".
  if (dot == std::string::npos || dot + 1 == file.name.size()) {
    return std::unexpected(ManagedError::unsupported_package);
  }
  const std::string extension = ascii_lower(std::string_view(file.name).substr(dot + 1));
  if (extension != (recipe.format == catalog::RuntimeFormat::zip ? "zip" : "exe")) {
    return std::unexpected(ManagedError::unsupported_package);
  }
  // 4. The entry is a program.
  if (!ascii_lower(plan.entry).ends_with(".exe")) return std::unexpected(ManagedError::unsupported_package);
  // 5. Arguments.
  if (!check_launch_arguments(recipe.arguments)) return std::unexpected(ManagedError::unsupported_package);
  // The templates stay unexpanded in the plan, since the game folder is not known at this point.
  plan.arguments = recipe.arguments;
  // 6, 7. Process and save profile.
  if (recipe.game_process && *recipe.game_process != "entry" && *recipe.game_process != "child") {
    // An absent value is accepted and stays absent in the plan; only a present value outside the
    // known ones is refused.
    return std::unexpected(ManagedError::invalid_manifest);
  }
  plan.game_process = recipe.game_process;
  if (recipe.save_profile && *recipe.save_profile != "orvik" && *recipe.save_profile != "portable-orvik") {
    return std::unexpected(ManagedError::invalid_manifest);
  }
  plan.save_profile = recipe.save_profile;
  // 8. Working directory.
  if (recipe.working_directory) {
    if (auto checked = check_relative_path(*recipe.working_directory); !checked) {
      return std::unexpected(checked.error());
    }
    plan.working_directory = recipe.working_directory;
  }
  // 9. How the game folder reaches the build.
  const bool templated = has_template_argument(recipe.arguments);
  const catalog::GameDirMode& mode = file.game_dir_mode;
  if (mode.kind == "none") {
    // No game folder is bound in this mode, so a template would have nothing to expand to.
    if (templated) return std::unexpected(ManagedError::unsupported_package);
  } else if (mode.kind == "argument") {
    // The reverse of the rule above: without a template in the arguments the folder would never
    // reach the program.
    if (!templated) return std::unexpected(ManagedError::unsupported_package);
    // The game base is copied only in the modes that hand over a folder. With "none" it stays
    // empty in the plan even if the file names one.
    plan.game_base = file.game_base;
  } else if (mode.kind == "config_file") {
    // The folder travels in one way only, so a template next to a config file is refused. The file
    // must be a .txt, in either letter case.
    if (templated || !mode.relative_path || !ascii_lower(*mode.relative_path).ends_with(".txt")) {
      return std::unexpected(ManagedError::unsupported_package);
    }
    if (auto checked = check_relative_path(*mode.relative_path); !checked) {
      return std::unexpected(checked.error());
    }
    plan.game_base = file.game_base;
    plan.config_path = mode.relative_path;
  } else if (mode.kind == "environment") {
    // The variable name comes from the catalog, so it must match the narrow pattern; a name such
    // as "PATH" cannot get through.
    if (templated || !mode.environment_variable || !is_game_dir_variable(*mode.environment_variable)) {
      return std::unexpected(ManagedError::unsupported_package);
    }
    plan.game_base = file.game_base;
    plan.game_environment_variable = mode.environment_variable;
  } else {
    return std::unexpected(ManagedError::unsupported_package);
  }
  // 10. Digest.
  auto digest = normalize_digest(file.digest);
  if (!digest) return std::unexpected(ManagedError::invalid_manifest);
  plan.digest = std::move(*digest);
  // 11. Sizes.
  const std::int64_t extracted =
      recipe.format == catalog::RuntimeFormat::zip ? file.estimated_extracted_bytes : file.bytes;
  // A zip is judged by its download size and its estimated unpacked size. An exe is placed as it
  // is, so one of 5,000,000 bytes counts as 5,000,000 for both.
  if (!in_size_range(file.bytes) || !in_size_range(extracted)) {
    return std::unexpected(ManagedError::invalid_manifest);
  }
  plan.bytes = static_cast<std::uint64_t>(file.bytes);
  plan.extracted_bytes = static_cast<std::uint64_t>(extracted);
  // 12. Launch options.
  auto options = check_launch_options(recipe.launch_options, recipe.arguments, recipe.save_profile);
  if (!options) return std::unexpected(options.error());
  plan.launch_options = std::move(*options);
  // 13. Variant.
  if (file.variant) plan.variant_id = file.variant->id;
  return plan;
}

}  // namespace quillmere::managed
