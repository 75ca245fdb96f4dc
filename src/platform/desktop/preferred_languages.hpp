// The user's preferred interface languages, most preferred first, as BCP 47 tags ("zh-CN", "en-US").
// On Linux they come from the locale variables: LANGUAGE (a colon list), then LC_ALL, LC_MESSAGES and LANG;
// on Windows from the user's preferred interface languages, which the system already names by tag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform::desktop {

struct LocaleVariables {
  std::string_view language, lc_all, lc_messages, lang;
};

// "zh_CN.UTF-8" → "zh-CN", "sr_RS@latin" → "sr-Latn-RS", "en" → "en"; "C", "POSIX" and malformed names give
// nothing.
[[nodiscard]] std::optional<std::string> locale_to_language_tag(std::string_view locale);

// The tags of the variables in order, each once.
[[nodiscard]] std::vector<std::string> preferred_languages(const LocaleVariables& variables);

// The names of a NUL-separated UTF-16 list (the system's form on Windows), in order, up to the first empty
// one; a name that is not valid UTF-16 is left out.
[[nodiscard]] std::vector<std::string> split_language_names(std::u16string_view names);

// The current user's languages: from this process's environment on Linux, from the system on Windows. A
// failed query gives none.
[[nodiscard]] std::vector<std::string> preferred_languages();

}  // namespace quillmere::platform::desktop
