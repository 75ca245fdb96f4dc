/*
 * Checks how a user's language preferences turn into tags such as zh-CN. One source is a set of
 * four locale strings, read in order and merged without repeats; the other is a UTF-16 list whose
 * names are separated by NULs. Names that cannot be made into a tag drop out without spoiling the
 * rest.
 */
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
  // Near misses of the accepted forms: a region may be two letters or three digits, so es_419
  // passes while en_USA and zh_C1 do not.
  for (const char* bad : {"C", "POSIX", "C.UTF-8", "", "e", "english", "en_USA", "zh_C1", "1a"}) {
    EXPECT_FALSE(locale_to_language_tag(bad)) << bad;
  }
}

TEST(PreferredLanguages, VariablesInOrderEachOnce) {
  // The first string may hold several names split at colons; the later en_US.UTF-8 gives en-US
  // again and is not added twice.
  EXPECT_EQ(preferred_languages({"zh_CN:en_US", "", "", "en_US.UTF-8"}), (Tags{"zh-CN", "en-US"}));
  EXPECT_EQ(preferred_languages({"", "C", "", "en_GB.UTF-8"}), (Tags{"en-GB"}));
  EXPECT_EQ(preferred_languages({"", "de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8"}),
            (Tags{"de-DE", "fr-FR", "en-US"}));
  EXPECT_EQ(preferred_languages({"::zh_TW:", "", "", ""}), (Tags{"zh-TW"}));
  EXPECT_EQ(preferred_languages({"", "C", "POSIX", ""}), Tags{});
  EXPECT_EQ(preferred_languages({"", "", "", ""}), Tags{});
}

TEST(PreferredLanguages, SystemListSplitsAtNulsAndDropsBrokenNames) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NULs inside the view, where a plain pointer would end at the first
  // one.
  EXPECT_EQ(split_language_names(u"zh-CN\0en-US\0\0"sv), (Tags{"zh-CN", "en-US"}));
  // The list ends at its first empty name, whatever follows.
  EXPECT_EQ(split_language_names(u"de-DE\0\0fr-FR\0\0"sv), (Tags{"de-DE"}));
  EXPECT_EQ(split_language_names(u"\0"sv), Tags{});
  EXPECT_EQ(split_language_names(u""sv), Tags{});
  // A lone surrogate is not UTF-16: that name goes, its neighbours stay.
  const char16_t broken[] = {u'e', u'n', 0xD800, 0, u'j', u'a', 0, 0};
  EXPECT_EQ(split_language_names(std::u16string_view(broken, 8)), (Tags{"ja"}));
  // 0xD83D and 0xDE00 join to U+1F600, which takes the four UTF-8 bytes F0 9F 98 80.
  const char16_t pair[] = {u'x', 0xD83D, 0xDE00, 0, 0};
  EXPECT_EQ(split_language_names(std::u16string_view(pair, 5)), (Tags{"x\xF0\x9F\x98\x80"}));
}

}  // namespace
}  // namespace quillmere::platform::desktop
