// Marking a verified program file runnable. Linux keeps that in the file's permission bits (set through the
// open descriptor, so the file checked is the file marked); Windows runs any program file its user may read,
// so there is nothing to set.
#pragma once

#include <expected>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace quillmere::platform {

[[nodiscard]] std::expected<void, std::error_code> mark_runnable(const UniqueFd& file);

}  // namespace quillmere::platform
