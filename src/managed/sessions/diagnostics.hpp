// Why a game session failed, from its exit code and the last bytes of its standard error and output: a
// category for the run report and, for the failures a player can act on, an issue the page explains. No
// text of the game's output ever reaches the diagnostic beyond one fixed summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::managed {

struct LaunchDiagnostic {
  std::optional<std::string> summary;  // only ever "image format is invalid"
  std::string code;                    // the category
  std::optional<std::string> issue;    // "file-read", "image-format", "shader-files", "memory-allocation",
                                       // "graphics-device-lost"
  friend bool operator==(const LaunchDiagnostic&, const LaunchDiagnostic&) = default;
};

// The message of a line tagged "[fatal]", "[error]", "[fatal error]" or "fatal:", "error:", "fatal error:".
[[nodiscard]] std::optional<std::string> tagged_error_message(std::string_view line);
[[nodiscard]] std::optional<LaunchDiagnostic> classify_launch_failure(std::int32_t code, std::string_view err,
                                                                      std::string_view out);
// {"issue":...,"summary":...}, or null without a diagnostic.
[[nodiscard]] std::string serialize_launch_diagnostic(const std::optional<LaunchDiagnostic>& diagnostic);

}  // namespace quillmere::managed
