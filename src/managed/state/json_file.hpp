// The one way every JSON file of the managed-builds folder is written and read.
//
// Writing never leaves a half-written file: the text goes into a new temporary sibling (".tmp" + 6 random
// letters or digits, created exclusively), which is made durable and renamed over the target; the folder is
// then synced so the rename itself survives a power loss. A reader beside a writer sees the old or the new
// file, never a mix.
//
// Reading takes a missing file as "nothing stored"; a folder, a link, a FIFO or anything over 32 MiB where
// the file should be, and any text that is not exactly one value of the expected type, is "state".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

inline constexpr std::uint64_t json_file_limit =
    33'554'432;  // bytes, accepted both ways; one more is refused

// Writes already-serialised text (or the writer's refusal, which is "state").
[[nodiscard]] std::expected<void, ManagedError> write_json_text_atomic(
    const std::filesystem::path& target, const std::expected<std::string, std::string>& text);

// The file's text; nothing when no file is there.
[[nodiscard]] std::expected<std::optional<std::string>, ManagedError> read_json_text(
    const std::filesystem::path& path);

template <class T>
[[nodiscard]] std::expected<void, ManagedError> write_json_atomic(const std::filesystem::path& target,
                                                                  const T& value) {
  return write_json_text_atomic(target, json::encode(value));
}

template <class T>
[[nodiscard]] std::expected<std::optional<T>, ManagedError> read_json_file(
    const std::filesystem::path& path) {
  auto text = read_json_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<T>{};
  auto value = json::decode_text<T>(**text);
  if (!value) return std::unexpected(ManagedError::state);  // the reader's message is not shown anywhere
  return std::optional<T>(std::move(*value));
}

}  // namespace quillmere::managed
