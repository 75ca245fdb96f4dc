// Unpacks a verified build package into the payload folder of an install stage.
//
// Nothing is ever written outside the destination or through a link: every name goes through
// `join_checked`, files are created new (an existing file is never overwritten), links and other special
// entries are refused, and no mode bits are taken from the archive (files 0644, folders 0755). The entry
// count and the declared sizes are checked against their limits before any byte of an entry is written,
// and no entry is copied past its declared size plus one byte, so a bomb costs at most its budget.
//
// The names, limits and folders are settled one entry at a time in directory order; the file data is then
// written by a few threads at once (inflating and hashing are what take the time). The answer is the one a
// single pass gives: the first failure in directory order. A failed extraction takes back every file and
// folder it made, so a refused archive leaves nothing behind and the list is left as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "managed/error/managed_error.hpp"
#include "managed/state/records.hpp"

namespace quillmere::managed::zip {

inline constexpr std::size_t max_archive_entries = 20000;

// Appends one InstalledFile per file entry, in directory order: the entry's name after normalisation
// ('/'-separated, in the archive's letter case) and the SHA-256 of the bytes written. Fails with "io",
// "invalid-archive", "archive-limit", "unsafe-path" or "size-mismatch".
[[nodiscard]] std::expected<void, ManagedError> extract_zip_package(const std::filesystem::path& archive,
                                                                    const std::filesystem::path& destination,
                                                                    std::uint64_t budget,
                                                                    std::vector<InstalledFile>& files);

}  // namespace quillmere::managed::zip
