// The one error type of everything that works in the managed-builds folder. A failure is never a message:
// it is one of these codes, sent to the page as its kebab-case text.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere::managed {

enum class ManagedError : std::uint8_t {
  unsupported_platform = 0,
  unsupported_package = 1,
  invalid_manifest = 2,
  invalid_source = 3,
  source_unavailable = 4,
  changed = 5,
  withdrawn = 6,
  game_directory = 7,
  game_executable_format = 8,
  unsafe_path = 9,
  state = 10,
  io = 11,
  busy = 12,
  insufficient_space = 13,
  archive_limit = 14,
  invalid_archive = 15,
  digest_mismatch = 16,
  size_mismatch = 17,
  invalid_executable = 18,
  missing_entry = 19,
  download = 20,
  asset_unavailable = 21,
  download_interrupted = 22,
  download_paused = 23,
  download_cancelled = 24,
  transfer_finished = 25,
  not_installed = 26,
  already_installed = 27,
  cleanup_pending = 28,
  residue_changed = 29,
  no_rollback = 30,
  launch = 31,
  not_running = 32,
};

inline constexpr std::size_t managed_error_count = 33;

[[nodiscard]] std::string_view error_code_text(ManagedError code);

}  // namespace quillmere::managed
