/*
 * Turns the system's language settings into an ordered list of tags. Locale variables are taken
 * apart name by name, converted by locale_to_language_tag and added unless the same tag is already
 * there. A UTF-16 name list is only split and re-encoded, with no check of the tag's form and no
 * removal of duplicates. Names that cannot be converted are dropped without an error, so a result
 * may be empty.
 */
#include "platform/desktop/preferred_languages.hpp"
#include "text/ascii.hpp"
#include "text/code_point.hpp"

#include <algorithm>

namespace quillmere::platform::desktop {
namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::ranges::all_of(s, pred);
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// None for a lone surrogate: a name that is not valid UTF-16 is left out rather than mangled.
std::optional<std::string> utf8_of_utf16(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // increment steps over the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    text::append_utf8(out, c);
  }
  return out;
}

}  // namespace

std::optional<std::string> locale_to_language_tag(std::string_view locale) {
  std::string_view modifier;
  // The modifier comes last, so it is cut before the encoding: "sr_RS.UTF-8@latin" leaves "latin"
  // and "sr_RS".
  if (const std::size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (const std::size_t dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view language = locale, region;
  if (const std::size_t sep = locale.find_first_of("_-"); sep != std::string_view::npos) {
    language = locale.substr(0, sep);
    region = locale.substr(sep + 1);
  }
  // The length test is what rejects "C" and "POSIX".
  if (language.size() < 2 || language.size() > 3 || !all_of(language, is_alpha)) return std::nullopt;
  std::string tag = text::ascii_lower(language);
  if (modifier == "latin") tag += "-Latn";
  if (modifier == "cyrillic") tag += "-Cyrl";
  if (!region.empty()) {
    // A region is two letters or three digits, as in "es_419"; anything else, such as "Hant_TW",
    // rejects the whole name.
    const bool letters = region.size() == 2 && all_of(region, is_alpha);
    const bool digits = region.size() == 3 && all_of(region, is_digit);
    if (!letters && !digits) return std::nullopt;
    tag += "-" + upper(region);
  }
  return tag;
}

std::vector<std::string> preferred_languages(const LocaleVariables& variables) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view name) {
    // Only identical tags count as duplicates: "de:en" followed by "de_DE.UTF-8" gives de, en,
    // de-DE.
    if (auto tag = locale_to_language_tag(name); tag && std::ranges::find(out, *tag) == out.end()) {
      out.push_back(std::move(*tag));
    }
  };
  std::string_view list = variables.language;
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    add(list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  add(variables.lc_all);
  add(variables.lc_messages);
  add(variables.lang);
  return out;
}

std::vector<std::string> split_language_names(std::u16string_view names) {
  std::vector<std::string> out;
  while (!names.empty() && names.front() != u'\0') {
    // A last name without a closing NUL makes find return npos; the minimum turns that into the
    // remaining length, and the one below keeps the removal within the view.
    const std::size_t end = std::min(names.find(u'\0'), names.size());
    if (auto text = utf8_of_utf16(names.substr(0, end))) out.push_back(std::move(*text));
    names.remove_prefix(std::min(end + 1, names.size()));
  }
  return out;
}

}  // namespace quillmere::platform::desktop
