#include "platform/desktop/preferred_languages.hpp"

#include <gtest/gtest.h>

namespace quillmere::platform::desktop {
namespace {

using Tags = std::vector<std::string>;

TEST(PreferredLanguages, LocaleNamesBecomeLanguageTags) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh_CN.UTF-8", "zh-CN"},      {"en_US", "en-US"},         {"en", "en"},       {"de_DE@euro", "de-DE"},
      {"sr_RS@latin", "sr-Latn-RS"}, {"es_419.UTF-8", "es-419"}, {"pt-br", "pt-BR"}, {"fil_PH", "fil-PH"},
  };
  for (auto [locale, tag] : cases) EXPECT_EQ(locale_to_language_tag(locale), tag) << locale;
  for (const char* bad : {"C", "POSIX", "C.UTF-8", "", "e", "english", "en_USA", "zh_C1", "1a"}) {
    EXPECT_FALSE(locale_to_language_tag(bad)) << bad;
  }
}

TEST(PreferredLanguages, VariablesInOrderEachOnce) {
  EXPECT_EQ(preferred_languages({"zh_CN:en_US", "", "", "en_US.UTF-8"}), (Tags{"zh-CN", "en-US"}));
  EXPECT_EQ(preferred_languages({"", "C", "", "en_GB.UTF-8"}), (Tags{"en-GB"}));
  EXPECT_EQ(preferred_languages({"", "de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8"}),
            (Tags{"de-DE", "fr-FR", "en-US"}));
  EXPECT_EQ(preferred_languages({"::zh_TW:", "", "", ""}), (Tags{"zh-TW"}));
  EXPECT_EQ(preferred_languages({"", "C", "POSIX", ""}), Tags{});
  EXPECT_EQ(preferred_languages({"", "", "", ""}), Tags{});
}

}  // namespace
}  // namespace quillmere::platform::desktop
