/*
 * Checks relative paths as text first and against the file system second. check_relative_path
 * splits the text at '/' and puts each component through is_safe_path_component; join_checked
 * starts from those components and probes the path as it grows. A caller gets a joined path only
 * when both stages pass.
 */
#include "managed/files/relative_path.hpp"

#include <array>

#include "platform/files.hpp"

namespace quillmere::managed {
namespace {

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_upper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

bool is_reserved_device_name(std::string_view component) {
  // Without a dot, find gives npos and the stem is the whole component. Example: "nul.tar.gz" has
  // the stem "nul" and is refused, while "nullable" passes.
  const std::string_view stem = component.substr(0, component.find('.'));
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : plain) {
    if (equals_upper(stem, name)) return true;
  }
  if (stem.size() == 4 &&
      (equals_upper(stem.substr(0, 3), "COM") || equals_upper(stem.substr(0, 3), "LPT"))) {
    return stem[3] >= '0' && stem[3] <= '9';
  }
  return false;
}

// Bytes outside ASCII match no range here, so accented names in UTF-8 are refused.
bool is_allowed_byte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ':
    case '(':
    case ')':
    case '+':
    case '-':
    case '.':
    case '_':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_safe_path_component(std::string_view component) {
  if (component.empty() || component.size() > max_path_component_bytes) return false;
  for (char c : component) {
    if (!is_allowed_byte(c)) return false;
  }
  // This also refuses "." and "..", which are made of allowed bytes, so a path cannot climb.
  if (component.back() == '.' || component.back() == ' ') return false;
  return !is_reserved_device_name(component);
}

std::expected<std::vector<std::string>, ManagedError> check_relative_path(std::string_view text) {
  if (text.empty() || text.size() > max_relative_path_bytes)
    return std::unexpected(ManagedError::unsafe_path);
  if (text.find_first_of(":\\") != std::string_view::npos) return std::unexpected(ManagedError::unsafe_path);
  std::vector<std::string> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    // Example: "a/b" gives "a" from start 0, then "b" from start 2. For "a/" the second round
    // starts at the end of the text and gets an empty component, which is refused.
    const std::string_view component =
        text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (!is_safe_path_component(component)) return std::unexpected(ManagedError::unsafe_path);
    components.emplace_back(component);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return components;
}

std::expected<std::filesystem::path, ManagedError> join_checked(const std::filesystem::path& base,
                                                                std::string_view relative) {
  auto components = check_relative_path(relative);
  if (!components) return std::unexpected(components.error());
  std::filesystem::path joined = base;
  for (const std::string& component : *components) {
    joined /= component;
    // Probing before the next component is added stops at a link in the middle of the path instead
    // of looking through it.
    auto info = platform::probe(joined);
    if (!info) return std::unexpected(ManagedError::io);
    switch (info->type) {
      case platform::FileType::missing:
      case platform::FileType::directory:
      case platform::FileType::regular:
        break;
      case platform::FileType::symlink:
      case platform::FileType::other:
        return std::unexpected(ManagedError::unsafe_path);
    }
  }
  return joined;
}

}  // namespace quillmere::managed
