/*
 * Checks load_config() and the process-wide config(): default values, the variables that override
 * them, the directories of the different platforms, and where resources are looked up. The
 * environment reader, home directory, executable directory and platform are arguments, so the
 * layouts of other platforms can be tested on the one at hand. A static table takes the place of
 * the environment: a test fills it, read_fake() looks names up in it, and the fixture empties it
 * before and after a test. The last two tests use the real process configuration instead.
 */
#include "base/config.h"

#include <gtest/gtest.h>

#include <map>

#include "common/temp_dir.h"

namespace pemble {
namespace {

namespace fs = std::filesystem;

// The environment a test hands to load_config (a plain function pointer, so it reads this table).
std::map<std::string, std::string>& fake_environment() {
  // A single table that lives as long as the program. read_fake() cannot carry state of its own,
  // so it and the tests meet through this reference.
  static std::map<std::string, std::string> values;
  return values;
}

std::optional<std::string> read_fake(const char* name) {
  // An absent variable gives nullopt, one set to "" gives an empty string, and several settings
  // treat the two differently. Using operator[] here would insert an empty entry and blur that.
  const auto it = fake_environment().find(name);
  if (it == fake_environment().end()) return std::nullopt;
  return it->second;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_environment().clear(); }
  void TearDown() override { fake_environment().clear(); }
  // The table is read during this call, so a test has to fill it first.
  Config load(Platform platform = Platform::other, const fs::path& exe_dir = {}) {
    return load_config(&read_fake, home_, exe_dir, platform);
  }
  fs::path home_ = "/home/mei";
};

TEST_F(ConfigTest, FixedValues) {
  const Config c = load();
  EXPECT_EQ(c.MANAGEMENT_URL, "http://127.0.0.1:8891/");
  EXPECT_STREQ(APP_VERSION, "1.0.2");
}

TEST_F(ConfigTest, DefaultsLieOnTheMakersSite) {
  const Config c = load();
  const std::string site = c.MAKER_SITE_URL;
  // rfind() with position 0 can match at the very start alone, which makes it a prefix test.
  ASSERT_EQ(site.rfind("https://", 0), 0u);
  // The paths appended to the site below bring their own slash, so one here would double it. The
  // region lookup address is the other way round and has to end in a slash.
  EXPECT_NE(site.back(), '/');
  EXPECT_EQ(c.REMOTE_CATALOG_URL, site + "/pemble-catalog.php");
  EXPECT_EQ(c.REMOTE_METRICS_URL, site + "/pemble-metrics.php");
  EXPECT_EQ(c.REMOTE_UPDATE_URL, site + "/pemble-update.json");
  EXPECT_EQ(c.ABOUT_PEMBLE_URL, site + "/about_pemble.html");
  EXPECT_EQ(c.ABOUT_PEMBLE_JA_URL, site + "/about_pemble_ja.html");
  EXPECT_EQ(c.REGION_LOOKUP_URL.rfind("https://", 0), 0u);
  EXPECT_EQ(c.REGION_LOOKUP_URL.back(), '/');
  EXPECT_EQ(c.PEMBLE_APP_TOKEN, "");
  EXPECT_EQ(c.PEMBLE_METRICS_APP_TOKEN, "");
  EXPECT_EQ(c.TOLVA_KEY, "");
  EXPECT_FALSE(c.LOG_ENABLED);
  EXPECT_FALSE(c.OPENAI_BASE_URL.empty());
  EXPECT_FALSE(c.TOLVA_BASE_URL.empty());
}

TEST_F(ConfigTest, EnvironmentTreatment) {
  // Some variables are taken exactly as they are and others are trimmed: the catalog URL keeps its
  // surrounding spaces, while "\tsk-123 \n" becomes "sk-123". Trimming also removes the wide space
  // U+3000. An empty value still replaces the default for the catalog URL.
  struct Case {
    const char* variable;
    const char* value;
    // A pointer to member lets a row of the table name the Config field that its variable should
    // change.
    std::string Config::*setting;
    const char* expected;
  } cases[] = {
      {"PEMBLE_REMOTE_CATALOG_URL", " http://127.0.0.1:9/c ", &Config::REMOTE_CATALOG_URL,
       " http://127.0.0.1:9/c "},
      {"PEMBLE_REMOTE_CATALOG_URL", "", &Config::REMOTE_CATALOG_URL, ""},
      {"PEMBLE_APP_TOKEN", " tok\t", &Config::PEMBLE_APP_TOKEN, " tok\t"},
      {"PEMBLE_REMOTE_METRICS_URL", " m ", &Config::REMOTE_METRICS_URL, " m "},
      {"PEMBLE_UPDATE_URL", " http://127.0.0.1:9/u.json\n", &Config::REMOTE_UPDATE_URL,
       "http://127.0.0.1:9/u.json"},
      {"PEMBLE_UPDATE_URL", "", &Config::REMOTE_UPDATE_URL, ""},
      {"PEMBLE_UPDATE_URL", "\u3000 ", &Config::REMOTE_UPDATE_URL, ""},
      {"PEMBLE_METRICS_APP_TOKEN", "  abc  ", &Config::PEMBLE_METRICS_APP_TOKEN, "abc"},
      {"PEMBLE_REGION_LOOKUP_URL", " r ", &Config::REGION_LOOKUP_URL, " r "},
      {"PEMBLE_ABOUT_URL", " a ", &Config::ABOUT_PEMBLE_URL, " a "},
      {"PEMBLE_ABOUT_JA_URL", "", &Config::ABOUT_PEMBLE_JA_URL, ""},
      {"PEMBLE_TOLVA_KEY", "\tsk-123 \n", &Config::TOLVA_KEY, "sk-123"},
      {"PEMBLE_OPENAI_BASE_URL", " http://127.0.0.1:9/v1 ", &Config::OPENAI_BASE_URL,
       "http://127.0.0.1:9/v1"},
      {"PEMBLE_TOLVA_BASE_URL", "http://127.0.0.1:8/v1", &Config::TOLVA_BASE_URL,
       "http://127.0.0.1:8/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=\"" + c.value + "\"");
    // Assigning replaces the whole table, so the variable of one row is gone before the next.
    fake_environment() = {{c.variable, c.value}};
    EXPECT_EQ(load().*(c.setting), c.expected);
  }
}

TEST_F(ConfigTest, EmptyProviderBaseUrlKeepsTheDefault) {
  const Config defaults = load();
  // The two spaces are trimmed to nothing first and then count as empty. Unlike the other URLs, an
  // empty provider address falls back to the default.
  fake_environment() = {{"PEMBLE_OPENAI_BASE_URL", ""}, {"PEMBLE_TOLVA_BASE_URL", "  "}};
  const Config c = load();
  EXPECT_EQ(c.OPENAI_BASE_URL, defaults.OPENAI_BASE_URL);
  EXPECT_EQ(c.TOLVA_BASE_URL, defaults.TOLVA_BASE_URL);
}

TEST_F(ConfigTest, LogEnabledOnlyForOne) {
  struct Case {
    // Optional, so that an unset variable can be told from one set to an empty string.
    std::optional<std::string> value;
    bool enabled;
  } cases[] = {{std::nullopt, false}, {"1", true},   {" 1 ", true},   {"\t1\n", true},
               {"0", false},          {"", false},   {"true", false}, {"yes", false},
               {"01", false},         {"1.0", false}};
  // Once trimmed, the value has to be exactly the text "1". It is not read as a number, since "01"
  // and "1.0" leave the log off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<absent>"));
    fake_environment().clear();
    if (c.value) fake_environment()["PEMBLE_LOG_ENABLED"] = *c.value;
    EXPECT_EQ(load().LOG_ENABLED, c.enabled);
  }
}

TEST_F(ConfigTest, DirectoriesPerPlatform) {
  const Config other = load(Platform::other);
  EXPECT_EQ(other.DATA_DIR, home_ / ".pemble");
  EXPECT_EQ(other.CACHE_DIR, home_ / ".pemble" / "cache");
  EXPECT_EQ(other.LOG_DIR, home_ / ".pemble" / "logs");
  EXPECT_EQ(other.DATABASE_PATH, home_ / ".pemble" / "pemble.sqlite3");
  EXPECT_EQ(other.LOG_PATH, home_ / ".pemble" / "logs" / "pemble.log");

  const Config mac = load(Platform::macos);
  EXPECT_EQ(mac.DATA_DIR, home_ / "Library" / "Application Support" / "Pemble");
  EXPECT_EQ(mac.CACHE_DIR, home_ / "Library" / "Caches" / "Pemble");
  EXPECT_EQ(mac.LOG_DIR, home_ / "Library" / "Logs" / "Pemble");

  // LOCALAPPDATA is not in the table at this point, so the path is built from the home directory.
  const Config windows_default = load(Platform::windows);
  EXPECT_EQ(windows_default.DATA_DIR, home_ / "AppData" / "Local" / "Pemble");
  EXPECT_EQ(windows_default.CACHE_DIR, home_ / "AppData" / "Local" / "Pemble" / "cache");
  EXPECT_EQ(windows_default.LOG_DIR,
            home_ / ".pemble" / "logs");  // under home, not the app-data root

  // LOCALAPPDATA moves the data directory and the database with it, while the log stays under
  // home.
  fake_environment() = {{"LOCALAPPDATA", "/profiles/mei/local"}};
  const Config windows = load(Platform::windows);
  EXPECT_EQ(windows.DATA_DIR, fs::path("/profiles/mei/local") / "Pemble");
  EXPECT_EQ(windows.DATABASE_PATH, fs::path("/profiles/mei/local") / "Pemble" / "pemble.sqlite3");
  EXPECT_EQ(windows.LOG_PATH, home_ / ".pemble" / "logs" / "pemble.log");

  // An empty root would put the database wherever the program happens to start.
  fake_environment() = {{"LOCALAPPDATA", ""}};
  EXPECT_EQ(load(Platform::windows).DATA_DIR, home_ / "AppData" / "Local" / "Pemble");
}

TEST_F(ConfigTest, ResourcesFromThePackagedBuildOrTheProjectTree) {
  // Still empty here, so no packaged resources are found and the paths come from the project tree,
  // whose root is fixed when the test is compiled.
  test::TempDir exe_dir;
  const Config tree = load(Platform::other, exe_dir.path());
  EXPECT_FALSE(tree.RESOURCE_DIR);
  EXPECT_EQ(tree.PROJECT_DIR, fs::path(PEMBLE_TEST_SOURCE_DIR));
  EXPECT_EQ(tree.FRONTEND_DIST, tree.PROJECT_DIR / "app" / "frontend" / "dist");
  EXPECT_EQ(tree.LOGO_PATH, tree.PROJECT_DIR / "web" / "images" / "logo.png");

  // The mere presence of this folder beside the program switches to the packaged layout, where the
  // frontend lies directly below it and not under app/frontend/dist.
  fs::create_directory(exe_dir / "resources");
  const Config packaged = load(Platform::other, exe_dir.path());
  ASSERT_TRUE(packaged.RESOURCE_DIR);
  EXPECT_EQ(*packaged.RESOURCE_DIR, exe_dir / "resources");
  EXPECT_EQ(packaged.FRONTEND_DIST, exe_dir / "resources" / "frontend");
  EXPECT_EQ(packaged.LOGO_PATH, exe_dir / "resources" / "logo.png");
}

TEST_F(ConfigTest, MacBundleResources) {
  test::TempDir bundle;
  // The program sits in Contents/MacOS, so its resources are in a sibling folder, not in one below
  // it.
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Resources");
  const Config c = load(Platform::macos, bundle / "Contents" / "MacOS");
  ASSERT_TRUE(c.RESOURCE_DIR);
  EXPECT_EQ(*c.RESOURCE_DIR, bundle / "Contents" / "Resources");
}

TEST_F(ConfigTest, LoadingCreatesNoDirectory) {
  test::TempDir home;
  // Just the side effect matters: DATA_DIR would be .pemble in this home, but loading merely works
  // out the path.
  load_config(&read_fake, home.path(), {}, Platform::other);
  EXPECT_TRUE(fs::is_empty(home.path()));
}

// Both the bare language and one with a region select the Japanese page; another language or an
// empty locale gets the general page.
TEST(Locale, AboutUrlForLocale) {
  EXPECT_EQ(about_url_for_locale("ja-JP"), config().ABOUT_PEMBLE_JA_URL);
  EXPECT_EQ(about_url_for_locale("ja"), config().ABOUT_PEMBLE_JA_URL);
  EXPECT_EQ(about_url_for_locale("zh-TW"), config().ABOUT_PEMBLE_URL);
  EXPECT_EQ(about_url_for_locale(""), config().ABOUT_PEMBLE_URL);
}

TEST(ProcessConfig, ReadsTheRealEnvironmentOnce) {
  const Config& first = config();
  // Comparing addresses shows that repeated calls give the same object, not an equal copy.
  EXPECT_EQ(&first, &config());
  EXPECT_EQ(first.MANAGEMENT_URL, "http://127.0.0.1:8891/");
  // The real reader reports an unset variable as nullopt, as read_fake() does.
  EXPECT_EQ(read_process_environment("PEMBLE_SURELY_NOT_SET_ANYWHERE"), std::nullopt);
}

}  // namespace
}  // namespace pemble
