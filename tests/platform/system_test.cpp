/*
 * Checks how locale identifiers and environment variables are reduced to one of three languages,
 * zh-TW, ja or en, and when an X display counts as available. Tables of cases drive much of it,
 * with SCOPED_TRACE naming the failing row. The tests of environment variables set or clear the
 * ones concerned first, so the build machine's own settings do not decide the result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/scoped_environment.h"
#include "platform/locale.h"
#include "platform/system.h"

namespace pemble {
namespace {

using test::ScopedVariable;

// Case and the choice of hyphen or underscore do not matter. Traditional script gives zh-TW
// whatever the region, so zh-Hant-HK maps there while zh-HK, without the script, falls to en; ja
// must be a whole subtag, so jav is en.
TEST(LocaleTest, NormalizeLocale) {
  struct Case {
    std::optional<std::string_view> identifier;
    const char* expected;
  } cases[] = {
      {"zh_TW", "zh-TW"},
      {"zh-TW", "zh-TW"},
      {"ZH-tw", "zh-TW"},
      {"zh-Hant-HK", "zh-TW"},
      {"zh_Hant", "zh-TW"},
      {"Chinese (Traditional)_Taiwan", "zh-TW"},
      {"chinese-traditional", "zh-TW"},
      {"zh-HK", "en"},
      {"zh-CN", "en"},
      {"zh", "en"},
      {"zh-TW-x", "en"},
      {"ja", "ja"},
      {"ja-JP", "ja"},
      {"ja_JP", "ja"},
      {"JA", "ja"},
      {"jav", "en"},
      {"Japanese_Japan", "en"},
      {"en-US", "en"},
      {"fr", "en"},
      {"", "en"},
      {std::nullopt, "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.identifier.value_or("<absent>")));
    EXPECT_EQ(normalize_locale(c.identifier), c.expected);
  }
}

TEST(LocaleTest, PreferredLocaleTakesTheFirstPreferredLanguageElseTheFallback) {
  EXPECT_EQ(preferred_locale_from({"ja-JP", "zh-Hant-TW"}, "en_US"), "ja");
  // Only the first language counts: en-GB gives en although both the second entry and the fallback
  // are Japanese.
  EXPECT_EQ(preferred_locale_from({"en-GB", "ja"}, "ja_JP"), "en");
  EXPECT_EQ(preferred_locale_from({}, "zh_TW"), "zh-TW");
  EXPECT_EQ(preferred_locale_from({}, std::nullopt), "en");
#if !defined(__APPLE__)
  // Without a preferred-languages facility the fallback decides.
  EXPECT_EQ(preferred_locale("zh-Hant"), "zh-TW");
  EXPECT_EQ(preferred_locale(std::nullopt), "en");
#endif
}

TEST(LocaleTest, PanelLanguageFollowsTheUsersLocaleSetting) {
  struct Case {
    std::optional<std::string> setting;
    std::string expected;
  };
  // The codeset after the dot and the modifier after the at sign do not count, so
  // zh_TW.UTF-8@radical is read like zh_TW; C and POSIX name no language and give en.
  const Case cases[] = {
      {"zh_TW.UTF-8", "zh-TW"}, {"zh_TW", "zh-TW"},    {"zh_TW.UTF-8@radical", "zh-TW"},
      {"ja_JP.UTF-8", "ja"},    {"ja", "ja"},          {"en_US.UTF-8", "en"},
      {"zh_CN.UTF-8", "en"},    {"zh_HK.UTF-8", "en"}, {"C", "en"},
      {"POSIX", "en"},          {"C.UTF-8", "en"},     {"", "en"},
      {std::nullopt, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<none>"));
    EXPECT_EQ(locale_from_setting(c.setting), c.expected);
  }
}

TEST(LocaleTest, DetectedLocaleTakesTheFirstSetVariable) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::string expected;
  };
  // LC_ALL outranks LC_MESSAGES, which outranks LANG: the third row has all three set, and the
  // en_US of LC_ALL wins over Japanese and Chinese.
  const Case cases[] = {
      {nullptr, nullptr, "zh_TW.UTF-8", "zh-TW"},
      {nullptr, "ja_JP.UTF-8", "zh_TW.UTF-8", "ja"},
      {"en_US.UTF-8", "ja_JP.UTF-8", "zh_TW.UTF-8", "en"},
      {"", nullptr, "ja_JP.UTF-8", "ja"},  // an empty variable counts as unset
      {nullptr, nullptr, nullptr, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " +
                 (c.lc_messages ? c.lc_messages : "-") + " " + (c.lang ? c.lang : "-"));
    ScopedVariable all("LC_ALL", c.lc_all);
    ScopedVariable messages("LC_MESSAGES", c.lc_messages);
    ScopedVariable lang("LANG", c.lang);
    EXPECT_EQ(detected_locale(), c.expected);
  }
}

TEST(DisplayTest, LocalDisplaysNeedTheirSocket) {
  {
    ScopedVariable display("DISPLAY", nullptr);
    EXPECT_FALSE(display_available());
  }
  {
    ScopedVariable display("DISPLAY", "");
    EXPECT_FALSE(display_available());
  }
  {
    ScopedVariable display("DISPLAY", ":98765");
    EXPECT_FALSE(display_available()) << "no X server has that number here";
  }
  {
    // The unix prefix still means a local display and .0 is the screen, so a missing socket
    // decides here too.
    ScopedVariable display("DISPLAY", "unix:98765.0");
    EXPECT_FALSE(display_available());
  }
  {
    ScopedVariable display("DISPLAY", "remote.example.test:0");
    EXPECT_TRUE(display_available()) << "a remote display is taken on trust";
  }
}

}  // namespace
}  // namespace pemble
