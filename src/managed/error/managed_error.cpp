/*
 * Maps an error code to its text by using the enumerator's number as an index into a fixed table,
 * so the table has to keep the enum's order.
 */
#include "managed/error/managed_error.hpp"

#include <array>

namespace quillmere::managed {

std::string_view error_code_text(ManagedError code) {
  // The shared count fixes the size: a surplus text does not compile, while a forgotten one leaves
  // an empty text at the end. Example: changed = 5 picks the sixth entry, "changed".
  static constexpr std::array<std::string_view, managed_error_count> texts = {
      "unsupported-platform", "unsupported-package", "invalid-manifest",     "invalid-source",
      "source-unavailable",   "changed",             "withdrawn",            "game-directory",
      "game-executable-format", "unsafe-path",       "state",                "io",
      "busy",                 "insufficient-space",  "archive-limit",        "invalid-archive",
      "digest-mismatch",      "size-mismatch",       "invalid-executable",   "missing-entry",
      "download",             "asset-unavailable",   "download-interrupted", "download-paused",
      "download-cancelled",   "transfer-finished",   "not-installed",        "already-installed",
      "cleanup-pending",      "residue-changed",     "no-rollback",          "launch",
      "not-running",
  };
  const auto index = static_cast<std::size_t>(code);
  // A number past the table, such as 33, reads as "io".
  return index < texts.size() ? texts[index] : std::string_view("io");
}

}  // namespace quillmere::managed
