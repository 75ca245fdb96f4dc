/*
 * Reports success without touching the file, so callers need no branch.
 */
#include "platform/program_mode.hpp"

namespace quillmere::platform {

std::expected<void, std::error_code> mark_runnable(const UniqueFd&) {
  return {};
}

}  // namespace quillmere::platform
