/*
 * Loads the built-in score table once and builds the keys that names are compared by.
 * hardware_reference parses the compiled document on the first call and hands out that same result
 * afterwards. Both name functions lower the case and strip trademark marks first; a processor name
 * is then cut, split at white space and joined from the words that remain, while a graphics name
 * goes on to gpu_name_from_line.
 */
#include "hardware/reference.hpp"

#include <mutex>

#include "hardware/gpu_name.hpp"
#include "hardware/score_reference_data.hpp"
#include "text/ascii.hpp"

namespace quillmere::hardware {
namespace {

// `what` must not be empty, or find would succeed forever.
void erase_all(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
}

// Unicode white space as UTF-8: the ASCII and Latin-1 spaces and the general-punctuation spaces.
std::size_t space_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  // Answers 0 past the end, which matches no space byte, so a sequence cut short there counts as
  // text.
  const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  if (b == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
    return 3;
  }
  if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

bool dropped_word(std::string_view w) {
  if (w == "amd" || w == "gen" || w == "cpu" || w == "intel" || w == "processor") return true;
  if (w.ends_with("-core")) return true;
  return w.size() >= 2 && w.ends_with("th");
}

}  // namespace

json::Result<Reference> read_reference(std::string_view text) {
  return json::decode_text<Reference>(text);
}

const std::optional<Reference>& hardware_reference() {
  // Never destroyed: session threads may still classify while the process ends.
  static std::once_flag once;
  static std::optional<Reference>* reference = nullptr;
  // Callers that race here wait for the first to finish, so the pointer is set before it is
  // dereferenced.
  std::call_once(once, [] {
    auto parsed = read_reference(score_reference_document());
    reference =
        new std::optional<Reference>(parsed ? std::optional<Reference>(std::move(*parsed)) : std::nullopt);
  });
  return *reference;
}

// "AMD Ryzen 5 5600G with Radeon Graphics" gives "ryzen55600g": "amd" is dropped and reading stops
// at "with".
std::string normalize_hardware_name(std::string_view name) {
  std::string text = text::ascii_lower(name);
  erase_all(text, "(r)");
  erase_all(text, "(tm)");
  // Must follow the mark removal, or the bracket in "intel(r)" would cut the name to "intel".
  text.resize(std::min(text.find_first_of("@("), text.size()));
  std::string key;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = space_length(text, i)) {
      i += n;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && space_length(text, j) == 0) ++j;
    const std::string_view word = std::string_view(text).substr(i, j - i);
    if (word == "with") break;
    if (!dropped_word(word)) key.append(word);
    i = j;
  }
  return key;
}

std::optional<std::string> normalize_gpu_name(std::string_view name) {
  std::string text = text::ascii_lower(name);
  // Adapter names carry trademark marks ("Intel(R) Arc(TM) A770 Graphics") that would hide the brand.
  erase_all(text, "(r)");
  erase_all(text, "(tm)");
  return gpu_name_from_line("gpu=" + text);
}

}  // namespace quillmere::hardware
