// Release versions in the SemVer 2.0 form the launcher's releases use: three numbers, an optional
// pre-release after "-" and build metadata after "+" (ignored when ordering).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::text {

struct Semver {
  std::uint64_t core[3] = {0, 0, 0};
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};

// None unless the text is a version: numbers without leading zeros, no empty pre-release identifier.
[[nodiscard]] std::optional<Semver> parse_semver(std::string_view text);

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`; none when either is not a version.
[[nodiscard]] std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace quillmere::text
