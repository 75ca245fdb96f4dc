// Installing the update the player confirmed: the release is checked twice (before the download and after
// the verification) and must be the same both times, the downloaded file must carry the maker's signature
// over exactly its bytes, no managed build may be running, and only then is the verified file handed over
// and the launcher ends. The file started is never other than the one verified: it is written into a
// private folder, read back and verified again before it starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app.hpp"
#include "bridge/reply.hpp"
#include "services/update/self_update.hpp"
#include "services/update/update_operation.hpp"

namespace quillmere::services {

inline constexpr std::chrono::milliseconds update_download_timeout{300000};
inline constexpr std::chrono::milliseconds progress_interval{100};

// {"phase":"downloading","receivedBytes":n,"totalBytes":m|null}, {"phase":"verifying"},
// {"phase":"installing"}
[[nodiscard]] std::string downloading_record(std::uint64_t received, std::optional<std::uint64_t> total);

// The command. When the hand-over succeeds the process ends with code 0 and this never answers.
[[nodiscard]] std::expected<void, std::string> install_self_update(
    bridge::App& app, UpdateOperation& operation, std::string_view version,
    const bridge::ProgressChannel& on_progress);

}  // namespace quillmere::services
