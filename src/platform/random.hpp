// Random bytes from the system's generator, for names that must not collide (temporary files, staging
// folders, backup ids). Not for keys: those come from libsodium.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace quillmere::platform {

// Fills `out`; the system generator does not fail once the machine has booted.
void random_bytes(std::span<std::byte> out);
// `count` characters drawn uniformly from ASCII letters and digits.
[[nodiscard]] std::string random_alphanumeric(std::size_t count);

}  // namespace quillmere::platform
