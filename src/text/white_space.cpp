/*
 * Finds white space by matching the text against the UTF-8 table, for splitting and trimming. The
 * pieces returned are views into the caller's text, which must outlive them.
 */
#include "text/white_space.hpp"

namespace quillmere::text {

std::size_t white_space_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  for (auto ws : unicode_white_space) {
    if (rest.starts_with(ws)) return ws.size();
  }
  return 0;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = white_space_at(text, i)) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      // Stepping by one byte is enough: no table entry starts with a UTF-8 continuation byte, so
      // none matches inside a valid character.
      ++i;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string_view trim_white_space(std::string_view text) {
  // Repeats until a pass strips nothing, since removing one character can expose another whose
  // table entry was already passed.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (auto ws : unicode_white_space) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        stripped = true;
      }
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        stripped = true;
      }
    }
  }
  return text;
}

}  // namespace quillmere::text
