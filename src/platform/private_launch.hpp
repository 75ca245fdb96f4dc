// Starting a downloaded program safely: its bytes are written into a fresh folder that only this user can
// enter (created exclusively, never through a link), read back from the written file and checked again, and
// only then started from the descriptor that was read, detached from this process so it outlives the
// launcher. The folder is removed once the program has started.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::platform {

// Answers whether the bytes read back from the written file may run.
using WrittenBytesCheck = std::function<bool(std::span<const unsigned char>)>;

// Writes `bytes` as the executable `file_name` (one plain component) inside a new private folder under the
// temporary folder, checks what was written, and starts it without arguments in a session of its own. The
// error text is for tests only; callers answer their own code.
//
// On Windows the folder is made under local application data with an access list for this user alone, and
// the file stays open against writers from the check until the start. A running installer's file cannot be
// deleted, so the folders of earlier starts are removed at the next one.
[[nodiscard]] std::expected<void, std::string> start_private_copy(std::span<const unsigned char> bytes,
                                                                  std::string_view file_name,
                                                                  const WrittenBytesCheck& check);

}  // namespace quillmere::platform
