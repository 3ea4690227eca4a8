#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "main/startup.h"

namespace pemble {
namespace {

// Sets (or removes) an environment variable for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StartupLocaleTest, PanelLanguageFollowsTheUsersLocaleSetting) {
  struct Case {
    std::optional<std::string> setting;
    std::string expected;
  };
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

TEST(StartupLocaleTest, DetectedLocaleTakesTheFirstSetVariable) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::string expected;
  };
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

TEST(StartupEnvironmentTest, DiagnosticsDefaultToOffButAPresentValueStays) {
  {
    ScopedVariable unset("PEMBLE_LOG_ENABLED", nullptr);
    prepare_environment();
    ASSERT_NE(std::getenv("PEMBLE_LOG_ENABLED"), nullptr);
    EXPECT_STREQ(std::getenv("PEMBLE_LOG_ENABLED"), "0");
  }
  for (const char* present : {"1", "", " 1 "}) {
    ScopedVariable set("PEMBLE_LOG_ENABLED", present);
    prepare_environment();
    EXPECT_STREQ(std::getenv("PEMBLE_LOG_ENABLED"), present);
  }
}

TEST(StartupDisplayTest, LocalDisplaysNeedTheirSocket) {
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
